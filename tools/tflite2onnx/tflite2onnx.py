#!/usr/bin/python3
"""Converts a TensorFlow Lite model into an ONNX model, for the operators Lumora's networks use.

    tflite2onnx.py MODEL.tflite MODEL.onnx [--doc-string TEXT]

The flatbuffer is read by hand after TensorFlow Lite's schema (tensorflow/lite/schema/schema.fbs): only
the tables and fields named below are looked at. Float16 weights behind DEQUANTIZE are widened to float32
at conversion time, so the ONNX file holds float32 initializers only.

Layout. The ONNX model keeps the TFLite model's interface: the same input and output names, shapes and
NHWC order (float32). Inside, every rank-4 tensor is NCHW, as ONNX's operators want it: one Transpose
follows each input and one Transpose (a Reshape when the order makes no difference, e.g. one channel or
1 x 1 pixels) precedes each output. Constants are reordered when they are written.

Operators: ADD, MUL, CONV_2D, DEPTHWISE_CONV_2D, AVERAGE_POOL_2D, MAX_POOL_2D, PAD, PRELU (as four
plain operators, see prelu()), RELU, RELU6, LOGISTIC, HARD_SWISH, RESIZE_BILINEAR, DEQUANTIZE (of float16
constants) and MediaPipe's custom Convolution2DTransposeBias, with the fused activations NONE, RELU and
RELU6. Anything else stops the conversion with its name.
"""

import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

# Written into every converted model's doc string: scripts/setup converts anew when it changes.
VERSION = "lumora-tflite2onnx 2"
OPSET = 14  # HardSwish needs 14

# --- flatbuffer reading --------------------------------------------------------------------------


class Table:
    """One flatbuffer table: fields by their index in the schema, absent fields give the default."""

    def __init__(self, buf, pos):
        self.buf = buf
        self.pos = pos
        vtable = pos - struct.unpack_from("<i", buf, pos)[0]
        self.vtable_size = struct.unpack_from("<H", buf, vtable)[0]
        self.vtable = vtable

    def _field(self, index):
        entry = 4 + 2 * index
        if entry >= self.vtable_size:
            return 0
        return struct.unpack_from("<H", self.buf, self.vtable + entry)[0]

    def scalar(self, index, fmt, default=0):
        off = self._field(index)
        return struct.unpack_from("<" + fmt, self.buf, self.pos + off)[0] if off else default

    def _indirect(self, off):
        at = self.pos + off
        return at + struct.unpack_from("<I", self.buf, at)[0]

    def table(self, index):
        off = self._field(index)
        return Table(self.buf, self._indirect(off)) if off else None

    def _vector(self, index):
        off = self._field(index)
        if not off:
            return None, 0
        at = self._indirect(off)
        return at + 4, struct.unpack_from("<I", self.buf, at)[0]

    def string(self, index):
        start, n = self._vector(index)
        return bytes(self.buf[start:start + n]).decode("utf-8") if start is not None else ""

    def bytes(self, index):
        start, n = self._vector(index)
        return bytes(self.buf[start:start + n]) if start is not None else b""

    def ints(self, index):
        start, n = self._vector(index)
        return list(struct.unpack_from("<%di" % n, self.buf, start)) if start is not None else []

    def tables(self, index):
        start, n = self._vector(index)
        if start is None:
            return []
        out = []
        for i in range(n):
            at = start + 4 * i
            out.append(Table(self.buf, at + struct.unpack_from("<I", self.buf, at)[0]))
        return out


# BuiltinOperator values used here
ADD, AVERAGE_POOL_2D, CONV_2D, DEPTHWISE_CONV_2D, DEQUANTIZE = 0, 1, 3, 4, 6
LOGISTIC, MAX_POOL_2D, MUL, RELU, RELU6, RESIZE_BILINEAR = 14, 17, 18, 19, 21, 23
CUSTOM, PAD, PRELU, HARD_SWISH = 32, 34, 54, 117
BUILTIN_NAMES = {
    ADD: "ADD", AVERAGE_POOL_2D: "AVERAGE_POOL_2D", CONV_2D: "CONV_2D",
    DEPTHWISE_CONV_2D: "DEPTHWISE_CONV_2D", DEQUANTIZE: "DEQUANTIZE", LOGISTIC: "LOGISTIC",
    MAX_POOL_2D: "MAX_POOL_2D", MUL: "MUL", RELU: "RELU", RELU6: "RELU6",
    RESIZE_BILINEAR: "RESIZE_BILINEAR", CUSTOM: "CUSTOM", PAD: "PAD", PRELU: "PRELU",
    HARD_SWISH: "HARD_SWISH",
}
# TensorType values
TENSOR_DTYPES = {0: np.float32, 1: np.float16, 2: np.int32, 3: np.uint8, 4: np.int64, 9: np.int8}
# Padding and ActivationFunctionType values
SAME, VALID = 0, 1
ACT_NONE, ACT_RELU, ACT_RELU6 = 0, 1, 3


class Tensor:
    def __init__(self, index, name, shape, dtype, data):
        self.index, self.name, self.shape, self.dtype, self.data = index, name, shape, dtype, data


class Op:
    def __init__(self, code, custom, inputs, outputs, options, custom_options):
        self.code, self.custom = code, custom
        self.inputs, self.outputs = inputs, outputs
        self.options, self.custom_options = options, custom_options

    @property
    def name(self):
        return self.custom if self.code == CUSTOM else BUILTIN_NAMES.get(self.code, "builtin %d" % self.code)


def read_tflite(data):
    """Returns (tensors, operators, input indices, output indices) of the model's first subgraph."""
    if len(data) < 8 or data[4:8] != b"TFL3":
        raise ValueError("not a TensorFlow Lite file (no TFL3 identifier)")
    buf = memoryview(data)
    model = Table(buf, struct.unpack_from("<I", buf, 0)[0])
    codes = []
    for code in model.tables(1):  # operator_codes
        builtin = max(code.scalar(0, "b", 0), code.scalar(3, "i", 0))  # deprecated_builtin_code, builtin_code
        codes.append((builtin, code.string(1)))
    buffers = [b.bytes(0) for b in model.tables(4)]
    subgraphs = model.tables(2)
    if len(subgraphs) != 1:
        raise ValueError("expected one subgraph, found %d" % len(subgraphs))
    graph = subgraphs[0]
    tensors = []
    for i, t in enumerate(graph.tables(0)):
        ttype = t.scalar(1, "b", 0)
        if ttype not in TENSOR_DTYPES:
            raise ValueError("tensor %s has unsupported type %d" % (t.string(3), ttype))
        dtype = TENSOR_DTYPES[ttype]
        shape = t.ints(0)
        raw = buffers[t.scalar(2, "I", 0)] if buffers else b""
        value = np.frombuffer(raw, dtype=dtype).reshape(shape).copy() if raw else None
        quant = t.table(4)
        if quant is not None and quant.bytes(2):  # a quantization scale
            raise ValueError("tensor %s is quantized: not supported" % t.string(3))
        tensors.append(Tensor(i, t.string(3), shape, dtype, value))
    ops = []
    for o in graph.tables(3):
        builtin, custom = codes[o.scalar(0, "I", 0)]
        ops.append(Op(builtin, custom, o.ints(1), o.ints(2), o.table(4), o.bytes(5)))
        if any(i < -1 or i >= len(tensors) for i in ops[-1].inputs) or \
                any(i < 0 or i >= len(tensors) for i in ops[-1].outputs):
            raise ValueError("%s names a tensor outside the file's %d" % (ops[-1].name, len(tensors)))
    inputs, outputs = graph.ints(1), graph.ints(2)
    if any(i < 0 or i >= len(tensors) for i in inputs + outputs):
        raise ValueError("the graph's inputs or outputs name a tensor outside the file's %d" % len(tensors))
    return tensors, ops, inputs, outputs


# --- conversion ----------------------------------------------------------------------------------


def same_pads(size, kernel, stride, dilation=1):
    """TensorFlow's SAME padding along one axis: (before, after); the odd pixel goes after."""
    if kernel < 1 or stride < 1 or dilation < 1:
        raise ValueError("kernel %d, stride %d, dilation %d: each must be at least 1" % (kernel, stride, dilation))
    effective = (kernel - 1) * dilation + 1
    out = -(-size // stride)
    total = max((out - 1) * stride + effective - size, 0)
    return total // 2, total - total // 2


def nhwc_to_nchw_const(value):
    """A constant broadcast against NHWC tensors, reordered to broadcast against NCHW ones."""
    if value.ndim == 0:
        return value
    if value.ndim > 4:
        raise ValueError("constant of rank %d" % value.ndim)
    v = value.reshape((1,) * (4 - value.ndim) + value.shape)
    return np.transpose(v, (0, 3, 1, 2))


class Names(dict):
    """Tensor index -> ONNX value name; a tensor that nothing wrote yet is the file's fault, not ours."""

    def __missing__(self, index):
        raise ValueError("tensor %d is read before any operator writes it" % index)


class Converter:
    def __init__(self, tensors, ops, inputs, outputs):
        self.tensors, self.ops, self.inputs, self.outputs = tensors, ops, inputs, outputs
        self.nodes, self.initializers = [], []
        self.consts = {}  # tensor index -> float32/int numpy value (after DEQUANTIZE folding)
        self.names = Names()  # tensor index -> ONNX value name
        self.counter = 0
        for t in tensors:
            if t.data is not None:
                self.consts[t.index] = t.data

    def fresh(self, base):
        self.counter += 1
        return "%s__%d" % (base, self.counter)

    def init(self, base, value):
        name = self.fresh(base)
        self.initializers.append(numpy_helper.from_array(np.ascontiguousarray(value), name))
        return name

    def node(self, op_type, inputs, outputs, **attrs):
        self.nodes.append(helper.make_node(op_type, inputs, outputs, name=self.fresh(op_type), **attrs))

    def const(self, index):
        if index not in self.consts:
            raise ValueError("tensor %s must be a constant" % self.tensors[index].name)
        return self.consts[index]

    def value(self, index):
        """ONNX name of an operand: a computed tensor, or a constant written in NCHW broadcast order."""
        if index in self.names:
            return self.names[index]
        value = self.const(index)
        if value.dtype == np.float16:
            value = value.astype(np.float32)
        name = self.init(self.tensors[index].name or "const", nhwc_to_nchw_const(value))
        self.names[index] = name
        return name

    def out_name(self, op, i=0):
        # TFLite names need not be unique: inner values are named by their tensor index too.
        index = op.outputs[i]
        self.names[index] = "t%d_%s" % (index, self.tensors[index].name)
        return self.names[index]

    def activation(self, op, act, raw):
        """Emits the fused activation `act` from the value `raw` into the op's output."""
        if act == ACT_NONE and op.outputs[0] in self.names and self.names[op.outputs[0]] == raw:
            return  # written in place by raw_or_out
        out = self.out_name(op)
        if act == ACT_NONE:
            self.node("Identity", [raw], [out])
        elif act == ACT_RELU:
            self.node("Relu", [raw], [out])
        elif act == ACT_RELU6:
            self.node("Clip", [raw, self.init("zero", np.float32(0)), self.init("six", np.float32(6))], [out])
        else:
            raise ValueError("%s: fused activation %d not supported" % (op.name, act))

    def raw_or_out(self, op, act):
        return self.fresh(self.tensors[op.outputs[0]].name) if act != ACT_NONE else self.out_name(op)

    def spatial(self, index):
        shape = self.tensors[index].shape
        if len(shape) != 4:
            raise ValueError("tensor %s is not NHWC" % self.tensors[index].name)
        return shape[1], shape[2]

    def pads(self, op, padding, kernel, strides, dilations=(1, 1)):
        if padding == VALID:
            return [0, 0, 0, 0]
        if padding != SAME:
            raise ValueError("%s: padding %d" % (op.name, padding))
        h, w = self.spatial(op.inputs[0])
        top, bottom = same_pads(h, kernel[0], strides[0], dilations[0])
        left, right = same_pads(w, kernel[1], strides[1], dilations[1])
        return [top, left, bottom, right]

    @staticmethod
    def options(op):
        if op.options is None:
            raise ValueError("%s has no options" % op.name)
        return op.options

    def conv(self, op, depthwise):
        o = self.options(op)
        padding, stride_w, stride_h = o.scalar(0, "b"), o.scalar(1, "i"), o.scalar(2, "i")
        if depthwise:
            act, dil_w, dil_h = o.scalar(4, "b"), o.scalar(5, "i", 1), o.scalar(6, "i", 1)
        else:
            act, dil_w, dil_h = o.scalar(3, "b"), o.scalar(4, "i", 1), o.scalar(5, "i", 1)
        weights = self.const(op.inputs[1]).astype(np.float32)
        if depthwise:  # [1, kh, kw, C * multiplier] -> [C * multiplier, 1, kh, kw]
            channels = self.tensors[op.inputs[0]].shape[3]
            kernel = np.transpose(weights, (3, 0, 1, 2))
            group = channels
        else:  # OHWI -> OIHW
            kernel = np.transpose(weights, (0, 3, 1, 2))
            group = 1
        inputs = [self.names[op.inputs[0]], self.init("w", kernel)]
        if len(op.inputs) > 2 and op.inputs[2] >= 0:
            inputs.append(self.init("b", self.const(op.inputs[2]).astype(np.float32).reshape(-1)))
        kh, kw = kernel.shape[2], kernel.shape[3]
        raw = self.raw_or_out(op, act)
        self.node("Conv", inputs, [raw], kernel_shape=[kh, kw], strides=[stride_h, stride_w],
                  dilations=[dil_h, dil_w], group=group,
                  pads=self.pads(op, padding, (kh, kw), (stride_h, stride_w), (dil_h, dil_w)))
        self.activation(op, act, raw)

    def pool(self, op, kind):
        o = self.options(op)
        padding, stride_w, stride_h = o.scalar(0, "b"), o.scalar(1, "i"), o.scalar(2, "i")
        fw, fh, act = o.scalar(3, "i"), o.scalar(4, "i"), o.scalar(5, "b")
        raw = self.raw_or_out(op, act)
        attrs = dict(kernel_shape=[fh, fw], strides=[stride_h, stride_w],
                     pads=self.pads(op, padding, (fh, fw), (stride_h, stride_w)))
        if kind == "AveragePool":
            attrs["count_include_pad"] = 0  # TFLite averages the pixels inside the picture only
        self.node(kind, [self.names[op.inputs[0]]], [raw], **attrs)
        self.activation(op, act, raw)

    def binary(self, op, kind):
        act = op.options.scalar(0, "b") if op.options is not None else ACT_NONE
        raw = self.raw_or_out(op, act)
        self.node(kind, [self.value(op.inputs[0]), self.value(op.inputs[1])], [raw])
        self.activation(op, act, raw)

    def transpose_conv_bias(self, op):
        # MediaPipe's custom options are TfLiteTransposeConvParams: padding (1 SAME, 2 VALID), stride w, h
        padding, stride_w, stride_h = struct.unpack_from("<iii", op.custom_options, 0)
        weights = self.const(op.inputs[1]).astype(np.float32)  # [O, kh, kw, I]
        kernel = np.transpose(weights, (3, 0, 1, 2))  # [I, O, kh, kw]
        bias = self.const(op.inputs[2]).astype(np.float32).reshape(-1)
        in_h, in_w = self.spatial(op.inputs[0])
        out_h, out_w = self.spatial(op.outputs[0])
        kh, kw = kernel.shape[2], kernel.shape[3]
        pads_hw = []
        for size, out, k, s in ((in_h, out_h, kh, stride_h), (in_w, out_w, kw, stride_w)):
            total = (size - 1) * s + k - out  # what the full transposed convolution has beyond `out`
            if padding == 2 and total != 0 or total < 0:
                raise ValueError("%s: output size %d does not follow from input %d" % (op.name, out, size))
            pads_hw.append((total // 2, total - total // 2))
        self.node("ConvTranspose", [self.names[op.inputs[0]], self.init("w", kernel), self.init("b", bias)],
                  [self.out_name(op)], kernel_shape=[kh, kw], strides=[stride_h, stride_w],
                  pads=[pads_hw[0][0], pads_hw[1][0], pads_hw[0][1], pads_hw[1][1]])

    def resize_bilinear(self, op):
        o = op.options
        align_corners = o.scalar(2, "?", False) if o is not None else False
        half_pixel = o.scalar(3, "?", False) if o is not None else False
        size = self.const(op.inputs[1]).astype(np.int64).reshape(-1)
        channels = self.tensors[op.inputs[0]].shape[3]
        mode = "align_corners" if align_corners else "half_pixel" if half_pixel else "asymmetric"
        sizes = self.init("sizes", np.array([1, channels, size[0], size[1]], dtype=np.int64))
        self.node("Resize", [self.names[op.inputs[0]], "", "", sizes], [self.out_name(op)],
                  mode="linear", coordinate_transformation_mode=mode)

    def pad(self, op):
        paddings = self.const(op.inputs[1]).astype(np.int64).reshape(-1, 2)
        if paddings.shape[0] != 4:
            raise ValueError("PAD of a tensor of rank %d" % paddings.shape[0])
        order = (0, 3, 1, 2)
        pads = [paddings[a, 0] for a in order] + [paddings[a, 1] for a in order]
        self.node("Pad", [self.names[op.inputs[0]], self.init("pads", np.array(pads, dtype=np.int64))],
                  [self.out_name(op)], mode="constant")

    def prelu(self, op):
        alpha = self.const(op.inputs[1]).astype(np.float32)
        alpha = alpha.reshape((1,) * (3 - alpha.ndim) + alpha.shape)  # HWC
        slope = self.init("alpha", np.transpose(alpha, (2, 0, 1)))  # CHW, broadcast against NCHW
        # Written as relu(x) + slope * (x - relu(x)) rather than as ONNX's PRelu, which gives the same values
        # bit for bit (x - relu(x) is x or 0 exactly): ONNX Runtime's CPU PRelu runs about 25 times slower
        # than its Mul over the same tensor (0.75 against 0.03 ms for 16 x 96 x 96 floats), and the
        # face-landmark network spends 3 of its 4.6 ms in its 23 PRelus. In the four-operator form it runs
        # in 2.1 ms.
        x = self.names[op.inputs[0]]
        positive = self.fresh("prelu_positive")
        negative = self.fresh("prelu_negative")
        scaled = self.fresh("prelu_scaled")
        self.node("Relu", [x], [positive])
        self.node("Sub", [x, positive], [negative])
        self.node("Mul", [negative, slope], [scaled])
        self.node("Add", [positive, scaled], [self.out_name(op)])

    @staticmethod
    def order_free(shape):
        """True when NHWC and NCHW hold the values of a tensor of this shape in the same order."""
        return len(shape) == 4 and (shape[3] == 1 or shape[1] * shape[2] == 1)

    def convert_op(self, op):
        if op.code == DEQUANTIZE:
            value = self.const(op.inputs[0])
            if value.dtype != np.float16:
                raise ValueError("DEQUANTIZE of %s data: only float16 is supported" % value.dtype)
            self.consts[op.outputs[0]] = value.astype(np.float32)
        elif op.code == CONV_2D:
            self.conv(op, depthwise=False)
        elif op.code == DEPTHWISE_CONV_2D:
            self.conv(op, depthwise=True)
        elif op.code == AVERAGE_POOL_2D:
            self.pool(op, "AveragePool")
        elif op.code == MAX_POOL_2D:
            self.pool(op, "MaxPool")
        elif op.code == ADD:
            self.binary(op, "Add")
        elif op.code == MUL:
            self.binary(op, "Mul")
        elif op.code == PAD:
            self.pad(op)
        elif op.code == PRELU:
            self.prelu(op)
        elif op.code == RELU:
            self.node("Relu", [self.names[op.inputs[0]]], [self.out_name(op)])
        elif op.code == RELU6:
            self.activation(op, ACT_RELU6, self.names[op.inputs[0]])
        elif op.code == LOGISTIC:
            self.node("Sigmoid", [self.names[op.inputs[0]]], [self.out_name(op)])
        elif op.code == HARD_SWISH:
            self.node("HardSwish", [self.names[op.inputs[0]]], [self.out_name(op)])
        elif op.code == RESIZE_BILINEAR:
            self.resize_bilinear(op)
        elif op.code == CUSTOM and op.custom == "Convolution2DTransposeBias":
            self.transpose_conv_bias(op)
        else:
            raise ValueError("operator %s is not supported" % op.name)

    def graph_value(self, index, name):
        shape = self.tensors[index].shape
        return helper.make_tensor_value_info(name, TensorProto.FLOAT, list(shape))

    def convert(self, graph_name, doc_string):
        graph_inputs, graph_outputs = [], []
        for index in self.inputs:
            t = self.tensors[index]
            if t.dtype != np.float32:
                raise ValueError("input %s is not float32" % t.name)
            graph_inputs.append(self.graph_value(index, t.name))
            if len(t.shape) == 4:
                self.names[index] = "t%d_%s" % (index, t.name)
                self.node("Transpose", [t.name], [self.names[index]], perm=[0, 3, 1, 2])
            else:
                self.names[index] = t.name
        for op in self.ops:
            self.convert_op(op)
        for index in self.outputs:
            t = self.tensors[index]
            graph_outputs.append(self.graph_value(index, t.name))
            inner = self.names[index]
            if len(t.shape) != 4:
                self.node("Identity", [inner], [t.name])
            elif self.order_free(t.shape):
                self.node("Reshape", [inner, self.init("shape", np.array(t.shape, dtype=np.int64))], [t.name])
            else:
                self.node("Transpose", [inner], [t.name], perm=[0, 2, 3, 1])
        graph = helper.make_graph(self.nodes, graph_name, graph_inputs, graph_outputs, self.initializers)
        model = helper.make_model(graph, producer_name="lumora-tflite2onnx",
                                  opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = 7  # read by ONNX Runtime 1.8 and later
        model.doc_string = VERSION + (": " + doc_string if doc_string else "")
        try:
            onnx.checker.check_model(model)
        except onnx.checker.ValidationError as e:
            raise ValueError("the converted graph is not valid ONNX (%s)" % str(e).splitlines()[0])
        return model


def convert(data, graph_name="model", doc_string=""):
    """TFLite file contents -> onnx.ModelProto."""
    return Converter(*read_tflite(data)).convert(graph_name, doc_string)


def operator_names(data):
    return sorted({op.name for op in read_tflite(data)[1]})


def main(argv):
    args = list(argv[1:])
    doc = ""
    if "--doc-string" in args:
        i = args.index("--doc-string")
        doc = args[i + 1]
        del args[i:i + 2]
    if len(args) == 2 and args[0] == "--ops":
        print(" ".join(operator_names(open(args[1], "rb").read())))
        return 0
    if len(args) != 2:
        print("usage: " + __doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    source, target = args
    with open(source, "rb") as f:
        data = f.read()
    try:
        model = convert(data, graph_name=source.rsplit("/", 1)[-1].rsplit(".", 1)[0], doc_string=doc)
    except ValueError as e:
        print("tflite2onnx: %s: %s" % (source, e), file=sys.stderr)
        return 1
    except (struct.error, IndexError, UnicodeDecodeError) as e:  # offsets pointing outside the file
        print("tflite2onnx: %s: not a well-formed TFLite file (%s)" % (source, e), file=sys.stderr)
        return 1
    onnx.save(model, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
