#!/usr/bin/python3
"""Each operator tflite2onnx converts, on small cases, against a numpy reference written from
TensorFlow Lite's definitions (NHWC, SAME padding with the odd pixel after, ...).

    test_ops.py ONNX_RUN

Every case is written as a one- or two-operator .tflite file (by python3-flatbuffers' Builder after the
schema), converted, run on ONNX Runtime by ONNX_RUN (tools/tflite2onnx/onnx_run.cpp) and compared.
"""

import os
import struct
import subprocess
import sys
import tempfile

import flatbuffers
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tflite2onnx as t2o  # noqa: E402

TOLERANCE = 2e-5  # absolute, on values of order 1: float32 rounding of sums of up to ~100 products

# --- a minimal TFLite writer -----------------------------------------------------------------------

TYPE_CODES = {np.float32: 0, np.float16: 1, np.int32: 2}
# BuiltinOptions union members for the option tables written here
OPTION_TYPES = {t2o.CONV_2D: 1, t2o.DEPTHWISE_CONV_2D: 2, t2o.AVERAGE_POOL_2D: 5, t2o.MAX_POOL_2D: 5,
                t2o.ADD: 11, t2o.MUL: 21, t2o.RESIZE_BILINEAR: 15}


class Graph:
    def __init__(self):
        self.tensors = []  # (name, shape, dtype, data or None)
        self.ops = []  # (builtin code, custom name, inputs, outputs, [(slot, kind, value)], custom bytes)
        self.inputs, self.outputs = [], []

    def tensor(self, name, shape, dtype=np.float32, data=None):
        self.tensors.append((name, list(shape), dtype, data))
        return len(self.tensors) - 1

    def const(self, name, value):
        value = np.asarray(value)
        return self.tensor(name, value.shape, value.dtype.type, value)

    def op(self, code, inputs, outputs, options=(), custom="", custom_options=b""):
        self.ops.append((code, custom, list(inputs), list(outputs), list(options), custom_options))

    def serialize(self):
        b = flatbuffers.Builder(1024)

        def int_vector(values):
            b.StartVector(4, len(values), 4)
            for v in reversed(values):
                b.PrependInt32(v)
            return b.EndVector()

        def table_vector(offsets):
            b.StartVector(4, len(offsets), 4)
            for o in reversed(offsets):
                b.PrependUOffsetTRelative(o)
            return b.EndVector()

        # buffers: 0 is the empty one, as the converter writes them
        buffer_offsets, buffer_of_tensor = [], []
        b.StartObject(1)
        buffer_offsets.append(b.EndObject())
        for name, shape, dtype, data in self.tensors:
            if data is None:
                buffer_of_tensor.append(0)
                continue
            raw = b.CreateByteVector(np.ascontiguousarray(data, dtype=dtype).tobytes())
            b.StartObject(1)
            b.PrependUOffsetTRelativeSlot(0, raw, 0)
            buffer_offsets.append(b.EndObject())
            buffer_of_tensor.append(len(buffer_offsets) - 1)

        tensor_offsets = []
        for (name, shape, dtype, data), buffer in zip(self.tensors, buffer_of_tensor):
            name_off, shape_off = b.CreateString(name), int_vector(shape)
            b.StartObject(8)
            b.PrependUOffsetTRelativeSlot(0, shape_off, 0)
            b.PrependInt8Slot(1, TYPE_CODES[dtype], 0)
            b.PrependUint32Slot(2, buffer, 0)
            b.PrependUOffsetTRelativeSlot(3, name_off, 0)
            tensor_offsets.append(b.EndObject())

        codes = sorted({(code, custom) for code, custom, *_ in self.ops})
        op_offsets = []
        for code, custom, inputs, outputs, options, custom_options in self.ops:
            opt_off = None
            if options:
                b.StartObject(max(slot for slot, _, _ in options) + 1)
                for slot, kind, value in options:
                    {"b": b.PrependInt8Slot, "i": b.PrependInt32Slot, "?": b.PrependBoolSlot}[kind](slot, value, 0)
                opt_off = b.EndObject()
            custom_off = b.CreateByteVector(custom_options) if custom_options else None
            in_off, out_off = int_vector(inputs), int_vector(outputs)
            b.StartObject(9)
            b.PrependUint32Slot(0, codes.index((code, custom)), 0)
            b.PrependUOffsetTRelativeSlot(1, in_off, 0)
            b.PrependUOffsetTRelativeSlot(2, out_off, 0)
            if opt_off is not None:
                b.PrependUint8Slot(3, OPTION_TYPES.get(code, 0), 0)
                b.PrependUOffsetTRelativeSlot(4, opt_off, 0)
            if custom_off is not None:
                b.PrependUOffsetTRelativeSlot(5, custom_off, 0)
            op_offsets.append(b.EndObject())

        tensors_vec, ops_vec = table_vector(tensor_offsets), table_vector(op_offsets)
        in_vec, out_vec = int_vector(self.inputs), int_vector(self.outputs)
        b.StartObject(5)
        b.PrependUOffsetTRelativeSlot(0, tensors_vec, 0)
        b.PrependUOffsetTRelativeSlot(1, in_vec, 0)
        b.PrependUOffsetTRelativeSlot(2, out_vec, 0)
        b.PrependUOffsetTRelativeSlot(3, ops_vec, 0)
        subgraph = b.EndObject()

        code_offsets = []
        for code, custom in codes:
            custom_off = b.CreateString(custom) if custom else None
            b.StartObject(4)
            b.PrependInt8Slot(0, min(code, 127), 0)
            if custom_off is not None:
                b.PrependUOffsetTRelativeSlot(1, custom_off, 0)
            b.PrependInt32Slot(2, 1, 0)
            b.PrependInt32Slot(3, code, 0)
            code_offsets.append(b.EndObject())
        codes_vec, subgraphs_vec = table_vector(code_offsets), table_vector([subgraph])
        buffers_vec = table_vector(buffer_offsets)
        b.StartObject(5)
        b.PrependUint32Slot(0, 3, 0)
        b.PrependUOffsetTRelativeSlot(1, codes_vec, 0)
        b.PrependUOffsetTRelativeSlot(2, subgraphs_vec, 0)
        b.PrependUOffsetTRelativeSlot(4, buffers_vec, 0)
        b.Finish(b.EndObject(), file_identifier=b"TFL3")
        return bytes(b.Output())


# --- numpy references (NHWC, TensorFlow's definitions) ---------------------------------------------


def tf_pad_amounts(size, kernel, stride, dilation, padding):
    if padding == "VALID":
        return 0, 0
    out = (size + stride - 1) // stride
    needed = max(0, (out - 1) * stride + (kernel - 1) * dilation + 1 - size)
    return needed // 2, needed - needed // 2


def ref_conv(x, w, bias, stride, padding, dilation=(1, 1), depthwise=False):
    """x NHWC; w OHWI (conv) or 1HW(C*M) (depthwise)."""
    n, h, wd, c = x.shape
    kh, kw = w.shape[1], w.shape[2]
    pt, pb = tf_pad_amounts(h, kh, stride[0], dilation[0], padding)
    pl, pr = tf_pad_amounts(wd, kw, stride[1], dilation[1], padding)
    xp = np.pad(x.astype(np.float64), ((0, 0), (pt, pb), (pl, pr), (0, 0)))
    oh = (xp.shape[1] - (kh - 1) * dilation[0] - 1) // stride[0] + 1
    ow = (xp.shape[2] - (kw - 1) * dilation[1] - 1) // stride[1] + 1
    cout = w.shape[3] if depthwise else w.shape[0]
    out = np.zeros((n, oh, ow, cout))
    for i in range(kh):
        for j in range(kw):
            patch = xp[:, i * dilation[0]:i * dilation[0] + stride[0] * (oh - 1) + 1:stride[0],
                       j * dilation[1]:j * dilation[1] + stride[1] * (ow - 1) + 1:stride[1], :]
            if depthwise:
                mult = cout // c
                out += np.repeat(patch, mult, axis=3) * w[0, i, j, :]
            else:
                out += np.einsum("nhwc,oc->nhwo", patch, w[:, i, j, :])
    if bias is not None:
        out += bias
    return out


def ref_pool(x, size, stride, padding, kind):
    n, h, wd, c = x.shape
    pt, pb = tf_pad_amounts(h, size[0], stride[0], 1, padding)
    pl, pr = tf_pad_amounts(wd, size[1], stride[1], 1, padding)
    oh = (h + pt + pb - size[0]) // stride[0] + 1
    ow = (wd + pl + pr - size[1]) // stride[1] + 1
    out = np.zeros((n, oh, ow, c))
    for y in range(oh):
        for xx in range(ow):
            y0, x0 = y * stride[0] - pt, xx * stride[1] - pl
            window = x[:, max(y0, 0):min(y0 + size[0], h), max(x0, 0):min(x0 + size[1], wd), :]
            out[:, y, xx, :] = window.max(axis=(1, 2)) if kind == "max" else window.mean(axis=(1, 2))
    return out


def ref_resize(x, out_h, out_w, align_corners, half_pixel):
    n, h, w, c = x.shape

    def coords(out, size):
        o = np.arange(out, dtype=np.float64)
        if align_corners and out > 1:
            src = o * (size - 1) / (out - 1)
        elif half_pixel:
            src = (o + 0.5) * size / out - 0.5
        else:
            src = o * size / out
        lo = np.floor(src)
        frac = src - lo
        lo_i = np.clip(lo, 0, size - 1).astype(int)
        hi_i = np.clip(lo + 1, 0, size - 1).astype(int)
        return lo_i, hi_i, frac

    y0, y1, fy = coords(out_h, h)
    x0, x1, fx = coords(out_w, w)
    top = x[:, y0][:, :, x0] * (1 - fx)[None, None, :, None] + x[:, y0][:, :, x1] * fx[None, None, :, None]
    bot = x[:, y1][:, :, x0] * (1 - fx)[None, None, :, None] + x[:, y1][:, :, x1] * fx[None, None, :, None]
    return top * (1 - fy)[None, :, None, None] + bot * fy[None, :, None, None]


def ref_transpose_conv(x, w, bias, stride, padding, out_h, out_w):
    """MediaPipe's Convolution2DTransposeBias: w is [O, kh, kw, I]; the full result cropped to out."""
    n, h, wd, c = x.shape
    o, kh, kw, _ = w.shape
    full = np.zeros((n, (h - 1) * stride[0] + kh, (wd - 1) * stride[1] + kw, o))
    for i in range(h):
        for j in range(wd):
            full[:, i * stride[0]:i * stride[0] + kh, j * stride[1]:j * stride[1] + kw, :] += \
                np.einsum("nc,oykc->nyko", x[:, i, j, :], w)
    top = (full.shape[1] - out_h) // 2 if padding == "SAME" else 0
    left = (full.shape[2] - out_w) // 2 if padding == "SAME" else 0
    return full[:, top:top + out_h, left:left + out_w, :] + bias


def act(kind, v):
    return {0: v, 1: np.maximum(v, 0), 3: np.clip(v, 0, 6)}[kind]


# --- the cases -------------------------------------------------------------------------------------

rng = np.random.default_rng(25)
PADDING = {"SAME": t2o.SAME, "VALID": t2o.VALID}


def rand(*shape, scale=1.0):
    return (rng.standard_normal(shape) * scale).astype(np.float32)


def conv_case(shape, cout, k, stride, padding, dilation=(1, 1), activation=0, depthwise=False, mult=1,
              float16=False):
    x = rand(*shape)
    c = shape[3]
    w = rand(1, k[0], k[1], c * mult, scale=0.5) if depthwise else rand(cout, k[0], k[1], c, scale=0.5)
    if float16:
        w = w.astype(np.float16)
    bias = rand(w.shape[3] if depthwise else cout)
    ref = act(activation, ref_conv(x, w.astype(np.float32), bias, stride, padding, dilation, depthwise))
    g = Graph()
    xi = g.tensor("x", x.shape)
    if float16:
        wh = g.const("w_f16", w)
        wi = g.tensor("w", w.shape)
        g.op(t2o.DEQUANTIZE, [wh], [wi])
    else:
        wi = g.const("w", w)
    bi = g.const("b", bias)
    yi = g.tensor("y", ref.shape)
    if depthwise:
        opts = [(0, "b", PADDING[padding]), (1, "i", stride[1]), (2, "i", stride[0]), (3, "i", mult),
                (4, "b", activation), (5, "i", dilation[1]), (6, "i", dilation[0])]
    else:
        opts = [(0, "b", PADDING[padding]), (1, "i", stride[1]), (2, "i", stride[0]), (3, "b", activation),
                (4, "i", dilation[1]), (5, "i", dilation[0])]
    g.op(t2o.DEPTHWISE_CONV_2D if depthwise else t2o.CONV_2D, [xi, wi, bi], [yi], opts)
    g.inputs, g.outputs = [xi], [yi]
    return g, [x], [ref]


def pool_case(shape, size, stride, padding, kind):
    x = rand(*shape)
    ref = ref_pool(x, size, stride, padding, kind)
    g = Graph()
    xi, yi = g.tensor("x", x.shape), g.tensor("y", ref.shape)
    g.op(t2o.MAX_POOL_2D if kind == "max" else t2o.AVERAGE_POOL_2D, [xi], [yi],
         [(0, "b", PADDING[padding]), (1, "i", stride[1]), (2, "i", stride[0]), (3, "i", size[1]),
          (4, "i", size[0]), (5, "b", 0)])
    g.inputs, g.outputs = [xi], [yi]
    return g, [x], [ref]


def binary_case(code, shape, other_shape, other_const, activation=0):
    x, z = rand(*shape), rand(*other_shape)
    ref = act(activation, x + z if code == t2o.ADD else x * z)
    g = Graph()
    xi = g.tensor("x", x.shape)
    zi = g.const("z", z) if other_const else g.tensor("z", z.shape)
    yi = g.tensor("y", ref.shape)
    g.op(code, [xi, zi], [yi], [(0, "b", activation)])
    g.inputs, g.outputs = ([xi] if other_const else [xi, zi]), [yi]
    return g, ([x] if other_const else [x, z]), [ref]


def unary_case(code, shape, reference):
    x = rand(*shape, scale=4.0)
    g = Graph()
    xi, yi = g.tensor("x", x.shape), g.tensor("y", x.shape)
    g.op(code, [xi], [yi])
    g.inputs, g.outputs = [xi], [yi]
    return g, [x], [reference(x.astype(np.float64))]


def pad_case(shape, paddings):
    x = rand(*shape)
    ref = np.pad(x, paddings)
    g = Graph()
    xi = g.tensor("x", x.shape)
    pi = g.const("paddings", np.array(paddings, dtype=np.int32))
    yi = g.tensor("y", ref.shape)
    g.op(t2o.PAD, [xi, pi], [yi])
    g.inputs, g.outputs = [xi], [yi]
    return g, [x], [ref]


def prelu_case(shape, float16):
    x = rand(*shape)
    alpha = rand(1, 1, shape[3], scale=0.3)
    if float16:
        alpha = alpha.astype(np.float16)
    ref = np.where(x >= 0, x, x * alpha.astype(np.float32))
    g = Graph()
    xi = g.tensor("x", x.shape)
    if float16:
        ai = g.tensor("alpha", alpha.shape)
        g.op(t2o.DEQUANTIZE, [g.const("alpha_f16", alpha)], [ai])
    else:
        ai = g.const("alpha", alpha)
    yi = g.tensor("y", shape)
    g.op(t2o.PRELU, [xi, ai], [yi])
    g.inputs, g.outputs = [xi], [yi]
    return g, [x], [ref]


def resize_case(shape, out_hw, align_corners, half_pixel):
    x = rand(*shape)
    ref = ref_resize(x.astype(np.float64), out_hw[0], out_hw[1], align_corners, half_pixel)
    g = Graph()
    xi = g.tensor("x", x.shape)
    si = g.const("size", np.array(out_hw, dtype=np.int32))
    yi = g.tensor("y", ref.shape)
    g.op(t2o.RESIZE_BILINEAR, [xi, si], [yi], [(2, "?", align_corners), (3, "?", half_pixel)])
    g.inputs, g.outputs = [xi], [yi]
    return g, [x], [ref]


def transpose_conv_case(shape, cout, k, stride, padding, out_hw):
    x = rand(*shape)
    w = rand(cout, k[0], k[1], shape[3], scale=0.5)
    bias = rand(cout)
    ref = ref_transpose_conv(x.astype(np.float64), w, bias, stride, padding, out_hw[0], out_hw[1])
    g = Graph()
    xi = g.tensor("x", x.shape)
    wi, bi = g.const("w", w), g.const("b", bias)
    yi = g.tensor("y", ref.shape)
    options = struct.pack("<iii", 1 if padding == "SAME" else 2, stride[1], stride[0])
    g.op(t2o.CUSTOM, [xi, wi, bi], [yi], custom="Convolution2DTransposeBias", custom_options=options)
    g.inputs, g.outputs = [xi], [yi]
    return g, [x], [ref]


def squeeze_excite_case():
    """AVERAGE_POOL to 1 x 1, LOGISTIC, then MUL back onto the picture: the person network's pattern,
    where both operands of MUL are computed and one is broadcast."""
    x = rand(1, 4, 6, 5)
    pooled = x.mean(axis=(1, 2), keepdims=True)
    ref = x * (1 / (1 + np.exp(-pooled)))
    g = Graph()
    xi, pi, si, yi = g.tensor("x", x.shape), g.tensor("p", pooled.shape), g.tensor("s", pooled.shape), \
        g.tensor("y", x.shape)
    g.op(t2o.AVERAGE_POOL_2D, [xi], [pi], [(0, "b", t2o.VALID), (1, "i", 6), (2, "i", 4), (3, "i", 6), (4, "i", 4)])
    g.op(t2o.LOGISTIC, [pi], [si])
    g.op(t2o.MUL, [xi, si], [yi])
    g.inputs, g.outputs = [xi], [yi]
    return g, [x], [ref]


CASES = [
    # name, builder
    ("conv 3x3 stride 1 SAME", lambda: conv_case((1, 7, 9, 3), 4, (3, 3), (1, 1), "SAME")),
    ("conv 3x3 stride 2 SAME, 7 x 9 (even padding)", lambda: conv_case((1, 7, 9, 3), 4, (3, 3), (2, 2), "SAME")),
    ("conv 3x3 stride 2 SAME, 8 x 8 (the odd pixel after)", lambda: conv_case((1, 8, 8, 3), 4, (3, 3), (2, 2), "SAME")),
    ("conv 2x4 strides 1,2 VALID", lambda: conv_case((1, 7, 9, 3), 2, (2, 4), (1, 2), "VALID")),
    ("conv 1x1 + RELU", lambda: conv_case((1, 5, 5, 6), 3, (1, 1), (1, 1), "VALID", activation=1)),
    ("conv 3x3 + RELU6", lambda: conv_case((1, 6, 6, 2), 3, (3, 3), (1, 1), "SAME", activation=3)),
    ("conv 3x3 dilation 2 SAME", lambda: conv_case((1, 9, 9, 2), 2, (3, 3), (1, 1), "SAME", dilation=(2, 2))),
    ("conv 3x3 float16 weights via DEQUANTIZE", lambda: conv_case((1, 6, 7, 3), 4, (3, 3), (2, 2), "SAME",
                                                                   float16=True)),
    ("depthwise 3x3 stride 1 SAME", lambda: conv_case((1, 6, 7, 4), 0, (3, 3), (1, 1), "SAME", depthwise=True)),
    ("depthwise 5x5 stride 2 SAME, 8 x 6 (odd pixel after)", lambda: conv_case((1, 8, 6, 3), 0, (5, 5), (2, 2), "SAME",
                                                               depthwise=True)),
    ("depthwise multiplier 2 VALID + RELU", lambda: conv_case((1, 6, 6, 3), 0, (3, 3), (1, 1), "VALID",
                                                              activation=1, depthwise=True, mult=2)),
    ("depthwise float16 weights", lambda: conv_case((1, 6, 6, 4), 0, (3, 3), (2, 2), "SAME", depthwise=True,
                                                    float16=True)),
    ("max pool 2x2 stride 2 VALID", lambda: pool_case((1, 6, 8, 3), (2, 2), (2, 2), "VALID", "max")),
    ("max pool 3x3 stride 2 SAME, 8 x 6 (odd pixel after)", lambda: pool_case((1, 8, 6, 2), (3, 3), (2, 2), "SAME", "max")),
    ("average pool 3x3 stride 2 SAME (padding not counted)", lambda: pool_case((1, 7, 6, 2), (3, 3), (2, 2),
                                                                               "SAME", "avg")),
    ("average pool over the whole picture", lambda: pool_case((1, 5, 6, 4), (5, 6), (5, 6), "VALID", "avg")),
    ("add of two computed tensors", lambda: binary_case(t2o.ADD, (1, 4, 5, 3), (1, 4, 5, 3), False)),
    ("add of a per-channel constant [C] + RELU", lambda: binary_case(t2o.ADD, (1, 4, 5, 3), (3,), True, 1)),
    ("add of a constant 1x1x1xC + RELU6", lambda: binary_case(t2o.ADD, (1, 4, 5, 3), (1, 1, 1, 3), True, 3)),
    ("mul broadcast of a computed 1x1xC", lambda: binary_case(t2o.MUL, (1, 4, 5, 3), (1, 1, 1, 3), False)),
    ("mul by a constant scalar", lambda: binary_case(t2o.MUL, (1, 4, 5, 3), (), True)),
    ("pad of channels only", lambda: pad_case((1, 3, 4, 2), [[0, 0], [0, 0], [0, 0], [0, 3]])),
    ("pad of rows and columns, uneven", lambda: pad_case((1, 3, 4, 2), [[0, 0], [1, 2], [0, 1], [0, 0]])),
    ("prelu per channel", lambda: prelu_case((1, 4, 5, 6), False)),
    ("prelu float16 slopes via DEQUANTIZE", lambda: prelu_case((1, 3, 3, 4), True)),
    ("relu", lambda: unary_case(t2o.RELU, (1, 3, 4, 2), lambda v: np.maximum(v, 0))),
    ("relu6", lambda: unary_case(t2o.RELU6, (1, 3, 4, 2), lambda v: np.clip(v, 0, 6))),
    ("logistic", lambda: unary_case(t2o.LOGISTIC, (1, 3, 4, 2), lambda v: 1 / (1 + np.exp(-v)))),
    ("hard swish", lambda: unary_case(t2o.HARD_SWISH, (1, 3, 4, 2), lambda v: v * np.clip(v + 3, 0, 6) / 6)),
    ("resize bilinear x2 half_pixel_centers", lambda: resize_case((1, 4, 5, 3), (8, 10), False, True)),
    ("resize bilinear x2 align_corners", lambda: resize_case((1, 4, 5, 3), (8, 10), True, False)),
    ("resize bilinear x2 neither (asymmetric)", lambda: resize_case((1, 4, 5, 3), (8, 10), False, False)),
    ("resize bilinear 5x7 -> 3x4 half_pixel_centers", lambda: resize_case((1, 5, 7, 2), (3, 4), False, True)),
    ("transpose conv + bias 2x2 stride 2 SAME", lambda: transpose_conv_case((1, 3, 4, 5), 2, (2, 2), (2, 2),
                                                                            "SAME", (6, 8))),
    ("transpose conv + bias 3x3 stride 2 SAME (uneven crop)", lambda: transpose_conv_case(
        (1, 3, 4, 2), 3, (3, 3), (2, 2), "SAME", (6, 8))),
    ("transpose conv + bias 3x3 stride 2 VALID", lambda: transpose_conv_case((1, 3, 3, 2), 1, (3, 3), (2, 2),
                                                                             "VALID", (7, 7))),
    ("average pool, logistic, broadcast mul", squeeze_excite_case),
]


def rejected_cases():
    """Files the converter must refuse, with a message naming the cause."""
    g = Graph()
    xi, yi = g.tensor("x", (1, 4)), g.tensor("y", (1, 4))
    g.op(9, [xi], [yi])  # FULLY_CONNECTED
    g.inputs, g.outputs = [xi], [yi]
    yield "an operator it does not know", g.serialize(), "builtin 9"
    g = Graph()
    xi, yi = g.tensor("x", (1, 4)), g.tensor("y", (1, 4))
    g.op(t2o.CUSTOM, [xi], [yi], custom="SomethingElse")
    g.inputs, g.outputs = [xi], [yi]
    yield "an unknown custom operator", g.serialize(), "SomethingElse"
    g = Graph()
    xi, zi, yi = g.tensor("x", (1, 2, 2, 1)), g.const("z", np.ones(1, np.float32)), g.tensor("y", (1, 2, 2, 1))
    g.op(t2o.ADD, [xi, zi], [yi], [(0, "b", 4)])  # TANH
    g.inputs, g.outputs = [xi], [yi]
    yield "a fused activation it does not convert", g.serialize(), "fused activation 4"
    yield "a file that is not TFLite", b"\x10\x00\x00\x00ONNX" + bytes(32), "TFL3"
    # Files that are well-formed flatbuffers but not a sound graph (found by fuzzing the converter).
    pool = [(0, "b", PADDING["VALID"]), (1, "i", 2), (2, "i", 2), (3, "i", 2), (4, "i", 2), (5, "b", 0)]
    g = Graph()
    xi, wi, yi = g.tensor("x", (1, 4, 4, 1)), g.tensor("w", (1, 4, 4, 1)), g.tensor("y", (1, 2, 2, 1))
    g.op(t2o.AVERAGE_POOL_2D, [wi], [yi], pool)
    g.inputs, g.outputs = [xi], [yi]
    yield "an operator reading a tensor nothing writes", g.serialize(), "read before any operator writes it"
    g = Graph()
    xi, yi = g.tensor("x", (1, 4, 4, 1)), g.tensor("y", (1, 4, 4, 1))
    g.inputs, g.outputs = [xi], [yi]
    yield "an output nothing writes", g.serialize(), "read before any operator writes it"
    g = Graph()
    xi, yi = g.tensor("x", (1, 4, 4, 1)), g.tensor("y", (1, 2, 2, 1))
    g.op(t2o.AVERAGE_POOL_2D, [xi], [yi])
    g.inputs, g.outputs = [xi], [yi]
    yield "a pool without its options", g.serialize(), "AVERAGE_POOL_2D has no options"
    g = Graph()
    xi, yi = g.tensor("x", (1, 4, 4, 1)), g.tensor("y", (1, 2, 2, 1))
    g.op(t2o.MAX_POOL_2D, [xi], [yi], [(0, "b", PADDING["SAME"]), (1, "i", 0), (2, "i", 0), (3, "i", 2),
                                         (4, "i", 2), (5, "b", 0)])
    g.inputs, g.outputs = [xi], [yi]
    yield "a pool of stride 0", g.serialize(), "stride 0"
    g = Graph()
    xi, yi = g.tensor("x", (1, 4)), g.tensor("y", (1, 4))
    g.op(t2o.ADD, [xi, 7], [yi])
    g.inputs, g.outputs = [xi], [yi]
    yield "an operand outside the tensors", g.serialize(), "outside the file's 2"


def run_case(runner, work, name, graph, inputs, refs):
    model = os.path.join(work, "case.onnx")
    import onnx
    onnx.save(t2o.convert(graph.serialize()), model)
    paths = []
    for i, x in enumerate(inputs):
        paths.append(os.path.join(work, "in%d.f32" % i))
        np.ascontiguousarray(x, dtype=np.float32).tofile(paths[-1])
    result = subprocess.run([runner, model, work] + paths, capture_output=True, text=True)
    if result.returncode != 0:
        return "onnx_run failed: " + result.stderr.strip()
    out = np.fromfile(os.path.join(work, "y.f32"), dtype=np.float32)
    ref = refs[0]
    if out.size != ref.size:
        return "%d values instead of %d" % (out.size, ref.size)
    err = float(np.max(np.abs(out.reshape(ref.shape) - ref)))
    return None if err <= TOLERANCE else "largest difference %.3g > %.1g" % (err, TOLERANCE)


def main(argv):
    if len(argv) != 2:
        print("usage: test_ops.py ONNX_RUN", file=sys.stderr)
        return 2
    runner = argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for name, build in CASES:
            try:
                problem = run_case(runner, work, name, *build())
            except Exception as e:  # a conversion error is a failure of that case
                problem = "%s: %s" % (type(e).__name__, e)
            print("%-58s %s" % (name, "ok" if problem is None else "FAILED: " + problem))
            failures += problem is not None
        for name, data, expected in rejected_cases():
            try:
                t2o.convert(data)
                problem = "converted without complaint"
            except ValueError as e:
                problem = None if expected in str(e) else "message %r does not name %r" % (str(e), expected)
            print("%-58s %s" % ("refuses " + name, "ok" if problem is None else "FAILED: " + problem))
            failures += problem is not None
    print("%d of %d cases failed" % (failures, len(CASES) + len(list(rejected_cases()))))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
