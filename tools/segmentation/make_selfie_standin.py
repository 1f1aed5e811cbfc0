#!/usr/bin/python3
"""Writes the stand-in for the six-class selfie segmentation model "selfie_multiclass_256x256.onnx".

The published model cannot be fetched on our build machines, so this script builds a model with exactly
its interface and a skin classifier inside that holds under warm, cold, shadowed and highlighted light:

    input  "input_29"  float [1, 256, 256, 3]  R, G, B in [-1, 1], rows top to bottom
    output "Identity"  float [1, 256, 256, 6]  per-pixel class probabilities (softmax) in the order
                       background, hair, body skin, face skin, clothes, other

How a pixel is classed (all scores soft: each condition is a ramp from 0 to 1 and a class scores the
least of its conditions, so that nothing flips on one level):

1. Chromaticity instead of raw colour. With s = R + G + B, the redness a = (R - G) / s and the
   yellowness c = (G - B) / s do not change when the light gets brighter or darker, only when its colour
   does. Skin of every tone lies in a band of a and c that is wide enough for warm and cold light; grey,
   white, blue and green (walls, shirts, sky, plants) fall outside it.
2. Brightness against the skin nearby, not against a fixed level. The reference is the brightest
   skin-coloured light in the neighbourhood (about a seventh of the picture): a local maximum of the
   luminance weighted by the chromaticity score. Skin lies near its own reference whether the face is
   dark or light, lit or in shade; hair, eyebrows and beards are skin-coloured too but much darker than the
   skin beside them. A bright sky or window does not count towards the reference (it is not skin-coloured),
   so backlit faces keep their skin.
3. Lips are redder for their yellowness than skin (a above about 2.2 c + 0.17).

Face skin (3) is the product of the chromaticity band, "not much darker than the skin nearby", "not
black" and "not lips"; hair (1) is "much darker than the skin nearby"; lips go to other (5); everything
else is background (0). Body skin and clothes are never chosen: the stand-in cannot tell a face from a
hand. The engine reads the model only through the interface above, so the published model drops in.

Usage: /usr/bin/python3 make_selfie_standin.py OUTPUT.onnx
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SIZE = 256
CLASSES = 6
BACKGROUND, HAIR, BODY_SKIN, FACE_SKIN, CLOTHES, OTHER = range(CLASSES)
# Set-up regenerates a stand-in whose version differs from this one.
VERSION = "lumora-segmentation-standin-2"

# Ramps over the features (a, c, Y, rho): each is clamp(0.5 + (w . features + b) / (4 width), 0, 1), 0.5
# on the condition's edge and 0 or 1 two widths away from it.
# Chromaticity band (first stage; the reference luminance needs it).
CHROMA_TERMS = [
    # a > 0.02: not grey or white
    ((1, 0, 0), -0.02, 0.012),
    # a < 0.32: not saturated red
    ((-1, 0, 0), 0.32, 0.02),
    # c > -0.01: not pink, purple or blue
    ((0, 1, 0), 0.01, 0.008),
    # c < 0.15: not yellow-green
    ((0, -1, 0), 0.15, 0.015),
]
# Second stage, with rho = Y / (reference + 10).
LIGHT_NEAR_SKIN = ((0, 0, 0, 1), -0.55, 0.05)      # rho > 0.55
NOT_BLACK = ((0, 0, 1, 0), -28.0, 6.0)             # Y > 28
NOT_LIPS = ((-1, 2.2, 0, 0), 0.17, 0.02)           # a < 2.2 c + 0.17
DARK_NEAR_SKIN = ((0, 0, 0, -1), 0.55, 0.05)       # rho < 0.55
LIPS = ((1, -2.2, 0, 0), -0.17, 0.02)              # a > 2.2 c + 0.17
# Softmax sharpness; the arg-max does not depend on it.
SHARPNESS = 8.0
# Reference window: 4 x 4 averages, then the maximum over 9 x 9 of them (36 x 36 input pixels).
POOL = 4
WINDOW = 9


def term_matrix(terms, features):
    weights = np.zeros((features, len(terms)), dtype=np.float32)
    bias = np.zeros(len(terms), dtype=np.float32)
    for k, (w, b, width) in enumerate(terms):
        weights[:len(w), k] = np.array(w, dtype=np.float32) / width
        bias[k] = b / width
    return weights, bias


def build_model():
    inits = []

    def const(name, value):
        inits.append(numpy_helper.from_array(np.asarray(value, dtype=np.float32), name))
        return name

    nodes = []

    def node(op, inputs, output, **attrs):
        nodes.append(helper.make_node(op, inputs, [output], **attrs))
        return output

    # [-1, 1] back to 0..255.
    shifted = node("Add", ["input_29", const("one", 1.0)], "shifted")
    rgb = node("Mul", [shifted, const("to_bytes", 127.5)], "rgb")
    # Luminance Y, the sum s and the differences R - G and G - B in one product.
    mix = np.array([[0.299, 1, 1, 0],
                    [0.587, 1, -1, 1],
                    [0.114, 1, 0, -1]], dtype=np.float32)
    sums = node("MatMul", [rgb, const("mix", mix)], "sums")  # Y, s, R - G, G - B
    luma = node("Slice", [sums, const_i("y_from", [0], inits), const_i("y_to", [1], inits),
                          const_i("last_axis", [3], inits)], "luma")
    total = node("Slice", [sums, const_i("s_from", [1], inits), const_i("s_to", [2], inits), "last_axis"], "total")
    diffs = node("Slice", [sums, const_i("d_from", [2], inits), const_i("d_to", [4], inits), "last_axis"], "diffs")
    chroma = node("Div", [diffs, node("Add", [total, const("eps", 1.0)], "total_eps")], "chroma")  # a, c
    features3 = node("Concat", [chroma, luma], "features3", axis=3)  # a, c, Y

    def ramps(features, terms, count, name):
        # Each term as a ramp from 0 to 1: HardSigmoid(z) = clamp(0.25 z + 0.5, 0, 1), the logistic
        # curve's straight-line cousin (much cheaper to run than exp and log).
        w, b = term_matrix(terms, count)
        z = node("Add", [node("MatMul", [features, const(name + "_w", w)], name + "_wz"), const(name + "_b", b)],
                 name + "_z")
        return node("HardSigmoid", [z], name + "_ramp", alpha=0.25, beta=0.5)

    # Stage 1: the chromaticity band, the least of its ramps (a soft AND).
    band = node("ReduceMin", [ramps(features3, CHROMA_TERMS, 3, "band")], "band", axes=[3], keepdims=1)

    # Reference: the brightest skin-coloured light nearby.
    weighted = node("Mul", [luma, band], "skin_light")
    nchw = node("Transpose", [weighted], "skin_light_nchw", perm=[0, 3, 1, 2])
    small = node("AveragePool", [nchw], "skin_light_small", kernel_shape=[POOL, POOL], strides=[POOL, POOL])
    peak = node("MaxPool", [small], "skin_light_peak", kernel_shape=[WINDOW, WINDOW],
                pads=[WINDOW // 2] * 4, strides=[1, 1])
    up = node("Resize", [peak, "", const("scales", [1, 1, POOL, POOL])], "reference_nchw", mode="linear")
    reference = node("Transpose", [up], "reference", perm=[0, 2, 3, 1])
    rho = node("Div", [luma, node("Add", [reference, const("ref_floor", 10.0)], "reference_floor")], "rho")
    features4 = node("Concat", [features3, rho], "features4", axis=3)  # a, c, Y, rho

    # Stage 2: face skin = band AND light near skin AND not black AND not lips; hair = dark near skin;
    # other = band AND lips. Scores in [0, 1]; a class beats background above 0.5.
    light = ramps(features4, [LIGHT_NEAR_SKIN, NOT_BLACK, NOT_LIPS, DARK_NEAR_SKIN, LIPS], 4, "light")
    terms = node("Concat", [band, light], "class_terms", axis=3)  # band, light, not black, not lips, dark, lips

    def channels(first, last, name):
        return node("Slice", [terms, const_i(name + "_from", [first], inits), const_i(name + "_to", [last], inits),
                              "last_axis"], name)

    skin = node("ReduceMin", [channels(0, 4, "skin_terms")], "skin", axes=[3], keepdims=1)
    hair = channels(4, 5, "hair")
    other = node("Min", [band, channels(5, 6, "lips")], "other")
    never = node("Mul", [band, const("zero", 0.0)], "never")
    half = node("Add", [never, const("half_level", 0.5)], "half")
    scores = node("Concat", [half, hair, never, skin, never, other], "scores", axis=3)
    logits = node("Mul", [scores, const("sharpness", SHARPNESS)], "logits")
    node("Softmax", [logits], "Identity", axis=-1)

    graph = helper.make_graph(
        nodes, "selfie_multiclass_standin",
        [helper.make_tensor_value_info("input_29", TensorProto.FLOAT, [1, SIZE, SIZE, 3])],
        [helper.make_tensor_value_info("Identity", TensorProto.FLOAT, [1, SIZE, SIZE, CLASSES])],
        inits)
    model = helper.make_model(graph, producer_name="lumora-segmentation-standin", producer_version=VERSION,
                              opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    model.doc_string = (VERSION + ": stand-in for selfie_multiclass_256x256, a skin classifier by chromaticity "
                        "and brightness against the skin nearby, with the published interface (classes "
                        "background, hair, body skin, face skin, clothes, other).")
    onnx.checker.check_model(model)
    return model


def const_i(name, value, inits):
    inits.append(numpy_helper.from_array(np.asarray(value, dtype=np.int64), name))
    return name


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    onnx.save(build_model(), sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
