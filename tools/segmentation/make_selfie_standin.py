#!/usr/bin/python3
"""Writes the stand-in for the six-class selfie segmentation model "selfie_multiclass_256x256.onnx".

The published model cannot be fetched on our build machines, so this script builds a model with exactly
its interface and a skin classifier inside that holds under warm, cold, shadowed and highlighted light:

    input  "input_29"  float [1, 256, 256, 3]  R, G, B in [-1, 1], rows top to bottom
    output "Identity"  float [1, 256, 256, 6]  per-pixel class probabilities in the order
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
   dark or light, lit or in shade; dark hair and beards are skin-coloured too but much darker than the
   skin beside them. A bright sky or window does not count towards the reference (it is not skin-coloured),
   so backlit faces keep their skin.
3. Texture. At this size skin is smooth; hair, eyebrows, lips and beards are not: the mean of the
   brightness steps between neighbours over 5 x 5 pixels, relative to the mean brightness there, is
   small on skin and large on them. A pixel is textured when that measure is large outright, or when it
   is six times that of the smoothest skin nearby (the least over the skin-coloured 4 x 4 cells within
   about 36 pixels): on a smooth young face thin or fair eyebrows stand out that way, while the cheeks
   of an elderly face in hard light, textured all over, still count as skin.
4. Lips are redder than the skin around them: (a - c) above that of the skin-weighted mean over about
   12 x 12 pixels. Comparing with the skin around, rather than with a fixed line, holds for every tone.
   Teeth and the whites of the eyes, pale yellowish white that can fall inside the band, are much less
   red than the skin around them and are no skin either.

Face skin (3) = chromaticity band AND not much darker than the brightest skin nearby AND not black AND
smooth AND neither redder nor much paler than around; hair (1) = much darker than the brightest skin nearby OR textured;
other (5) = band AND redder than around (lips); background (0) scores 0.5 and wins where no class is
above it. Body skin and clothes are never chosen: the stand-in cannot tell a face from a hand. The
probabilities are the scores divided by their sum. The engine reads the model only through the
interface above, so the published model drops in.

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
VERSION = "lumora-segmentation-standin-5"

# Each condition is a ramp: clamp(0.5 + (x - edge) / (4 width), 0, 1) rising (or falling) through 0.5 at its
# edge and reaching 1 (or 0) two widths beyond it.
# Chromaticity band, ((a weight, c weight), edge, width), each a ramp rising where the weighted sum passes
# the edge: skin of every tone under warm and cold light.
CHROMA_TERMS = [
    ((1, 0), 0.02, 0.012),    # a > 0.02: not grey or white
    ((-1, 0), -0.32, 0.02),   # a < 0.32: not saturated red
    ((0, 1), -0.01, 0.008),   # c > -0.01: not pink, purple or blue
    ((0, -1), -0.15, 0.015),  # c < 0.15: not yellow-green
]
# Skin-side conditions on the second-stage features, (edge, width, rising); their opposites make hair and lips.
LIGHT_NEAR_SKIN = (0.55, 0.05, True)    # rho = Y / (brightest skin nearby + 10) > 0.55
NOT_BLACK = (28.0, 6.0, True)           # Y > 28
SMOOTH = (0.28, 0.02, False)            # t = mean |step| over 5 x 5 / (mean Y there + 5) < 0.28
NOT_REDDER_THAN_AROUND = (0.03, 0.01, False)  # d = (a - c) - (mean a - mean c around) < 0.03
NOT_PALER_THAN_AROUND = (-0.07, 0.01, True)   # d > -0.07 (teeth, the whites of the eyes)
TEXTURED = (0.06, 0.01, True)           # t > 0.06, and together with it:
ROUGHER_THAN_SKIN = (6.0, 0.2, True)    # t / (least mean t of the skin cells nearby + 0.01) > 6
ROUGH_FLOOR = 0.01
TEXTURE_WINDOW = 5
# Pooling: 4 x 4 averages (a 64 x 64 grid); the brightest skin light is the maximum over 9 x 9 cells of
# it (36 x 36 input pixels), the skin around a pixel the skin-weighted mean over 3 x 3 cells (12 x 12).
POOL = 4
PEAK_WINDOW = 9
MEAN_WINDOW = 3


def build_model():
    inits = []

    def const(name, value, dtype=np.float32):
        inits.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), name))
        return name

    nodes = []

    def node(op, inputs, outputs, **attrs):
        outputs = [outputs] if isinstance(outputs, str) else outputs
        nodes.append(helper.make_node(op, inputs, outputs, **attrs))
        return outputs[0] if len(outputs) == 1 else outputs

    def split(x, sizes, names):
        return node("Split", [x, const(names[0] + "_sizes", sizes, np.int64)], names, axis=1)

    def ramps(x, terms, name):
        # One ramp per channel of x: HardSigmoid(z) = clamp(0.25 z + 0.5, 0, 1) with z = (x - edge) / width,
        # or its mirror for a falling ramp (the logistic curve's cheap straight-line cousin).
        scale = np.array([(1 if up else -1) / width for edge, width, up in terms], np.float32).reshape(1, -1, 1, 1)
        bias = np.array([-(1 if up else -1) * edge / width for edge, width, up in terms],
                        np.float32).reshape(1, -1, 1, 1)
        z = node("Add", [node("Mul", [x, const(name + "_scale", scale)], name + "_scaled"),
                         const(name + "_bias", bias)], name + "_z")
        return node("HardSigmoid", [z], name + "_ramp", alpha=0.25, beta=0.5)

    # Planes instead of interleaved pixels: every step below works on whole channels.
    planes = node("Transpose", ["input_29"], "planes", perm=[0, 3, 1, 2])
    # [-1, 1] back to bytes, folded into one 1 x 1 convolution: luminance Y, the sum s (+ 1), R - G, G - B.
    k = 127.5
    weights = np.array([[0.299 * k, 0.587 * k, 0.114 * k],
                        [k, k, k],
                        [k, -k, 0],
                        [0, k, -k]], np.float32).reshape(4, 3, 1, 1)
    bias = np.array([k, 3 * k + 1, 0, 0], np.float32)
    mixed = node("Conv", [planes, const("mix_w", weights), const("mix_b", bias)], "mixed")
    luma, total, diffs = split(mixed, [1, 1, 2], ["luma", "total", "diffs"])
    chroma = node("Div", [diffs, total], "chroma")  # a = (R - G) / s, c = (G - B) / s

    # Stage 1: the chromaticity band, the least of its ramps (a soft AND).
    w = np.array([t[0] for t in CHROMA_TERMS], np.float32).reshape(4, 2, 1, 1)
    b = np.array([-t[1] / t[2] for t in CHROMA_TERMS], np.float32)
    w = w / np.array([t[2] for t in CHROMA_TERMS], np.float32).reshape(4, 1, 1, 1)
    band_z = node("Conv", [chroma, const("band_w", w), const("band_b", b)], "band_z")
    band_ramps = node("HardSigmoid", [band_z], "band_ramps", alpha=0.25, beta=0.5)
    band = node("Min", split(band_ramps, [1, 1, 1, 1], ["band_0", "band_1", "band_2", "band_3"]), "band")

    # Texture: the brightness steps to the right and downwards (edges repeated), their size summed, and
    # its mean over 5 x 5 pixels beside the mean brightness there.
    padded = node("Pad", [luma, const("pad_right_bottom", [0, 0, 0, 0, 0, 0, 1, 1], np.int64)], "luma_padded",
                  mode="edge")
    step_kernels = np.array([[[[-1, 1], [0, 0]]], [[[-1, 0], [1, 0]]]], np.float32)  # [2, 1, 2, 2]
    steps = node("Abs", [node("Conv", [padded, const("step_w", step_kernels)], "steps_signed")], "steps_abs")
    step_sum = node("Conv", [steps, const("step_sum_w", np.ones((1, 2, 1, 1), np.float32))], "step_sum")
    texture_means = node("AveragePool", [node("Concat", [step_sum, luma], "step_and_luma", axis=1)], "texture_means",
                         kernel_shape=[TEXTURE_WINDOW, TEXTURE_WINDOW], pads=[TEXTURE_WINDOW // 2] * 4,
                         strides=[1, 1])
    mean_step, mean_luma = split(texture_means, [1, 1], ["mean_step", "mean_luma"])
    texture = node("Div", [mean_step, node("Add", [mean_luma, const("texture_floor", 5.0)], "mean_luma_floor")],
                   "texture")

    # The skin around each pixel on a 64 x 64 grid: skin-weighted sums of Y, a, c and the texture, and the
    # weights.
    features = node("Concat", [luma, chroma, texture], "y_a_c_t", axis=1)
    weighted = node("Concat", [node("Mul", [features, band], "y_a_c_t_skin"), band], "skin_sums", axis=1)
    cells = node("AveragePool", [weighted], "cells", kernel_shape=[POOL, POOL], strides=[POOL, POOL])
    cell_y, _, cell_t, cell_w = split(cells, [1, 2, 1, 1], ["cell_y", "cell_ac", "cell_t", "cell_w"])
    # The brightest skin light nearby.
    peak = node("MaxPool", [cell_y], "peak", kernel_shape=[PEAK_WINDOW, PEAK_WINDOW],
                pads=[PEAK_WINDOW // 2] * 4, strides=[1, 1])
    # The smoothest skin nearby: the least mean texture of the cells that are mostly skin-coloured (a cell
    # that is not gets 1 added, more than any skin's texture), over the same window.
    cell_w_floor = node("Max", [cell_w, const("min_weight", 1e-3)], "cell_w_floor")
    not_skin_cell = node("HardSigmoid", [cell_w], "not_skin_cell", alpha=-100.0, beta=50.5)
    cell_texture = node("Add", [node("Div", [cell_t, cell_w_floor], "cell_t_mean"), not_skin_cell], "cell_texture")
    smoothest = node("Neg", [node("MaxPool", [node("Neg", [cell_texture], "cell_texture_neg")], "smoothest_neg",
                                  kernel_shape=[PEAK_WINDOW, PEAK_WINDOW], pads=[PEAK_WINDOW // 2] * 4,
                                  strides=[1, 1])], "smoothest")
    # The mean chromaticity of the skin around.
    around = node("AveragePool", [cells], "around_sums", kernel_shape=[MEAN_WINDOW, MEAN_WINDOW],
                  pads=[MEAN_WINDOW // 2] * 4, strides=[1, 1])
    _, around_sums, _, around_weight = split(around, [1, 2, 1, 1], ["around_y", "around_ac", "around_t",
                                                                     "around_weight"])
    means = node("Div", [around_sums, node("Max", [around_weight, "min_weight"], "around_w")], "around_means")
    coarse = node("Concat", [peak, means, smoothest], "coarse", axis=1)
    fine = node("Resize", [coarse, "", const("scales", [1, 1, POOL, POOL])], "fine", mode="linear")
    reference, mean_ac, smooth_reference = split(fine, [1, 2, 1], ["reference", "mean_ac", "smooth_reference"])
    roughness = node("Div", [texture, node("Add", [smooth_reference, const("rough_floor", ROUGH_FLOOR)],
                                           "smooth_reference_floor")], "roughness")


    # Stage 2 features: rho (against the brightest skin nearby), Y, the texture and d, how much redder and
    # less yellow than the skin around.
    rho = node("Div", [luma, node("Add", [reference, const("ref_floor", 10.0)], "reference_floor")], "rho")
    ac_minus = np.array([1, -1], np.float32).reshape(1, 2, 1, 1)
    red_shift = node("ReduceSum", [node("Mul", [node("Sub", [chroma, mean_ac], "chroma_shift"),
                                                const("a_minus_c", ac_minus)], "shift_terms"),
                                   const("sum_axis", [1], np.int64)], "red_shift", keepdims=1)
    stage2 = node("Concat", [rho, luma, texture, red_shift, texture, roughness, red_shift], "stage2", axis=1)
    light, not_black, smooth_at_all, not_red, textured, rougher, not_pale = split(
        ramps(stage2, [LIGHT_NEAR_SKIN, NOT_BLACK, SMOOTH, NOT_REDDER_THAN_AROUND, TEXTURED, ROUGHER_THAN_SKIN,
                       NOT_PALER_THAN_AROUND], "stage2"),
        [1, 1, 1, 1, 1, 1, 1], ["light", "not_black", "smooth_at_all", "not_red", "textured", "rougher", "not_pale"])
    # Smooth = not textured at all, and not textured much more than the smoothest skin nearby.
    smooth = node("Min", [smooth_at_all, node("Sub", [const("one_f", 1.0), node("Min", [textured, rougher],
                                                                                 "rough_here")], "not_rough")],
                  "smooth")

    # Face skin = band AND light near skin AND not black AND smooth AND neither redder nor much paler than
    # around (teeth, the whites of the eyes fall to background); hair = much darker than the brightest skin
    # nearby OR textured; other (lips) = band AND redder than around. Background scores 0.5, so a class
    # wins above it.
    one = const("one", 1.0)
    skin = node("Min", [band, light, not_black, smooth, not_red, not_pale], "skin")
    hair = node("Sub", [one, node("Min", [light, smooth], "light_and_smooth")], "hair")
    other = node("Min", [band, node("Sub", [one, not_red], "red")], "other")
    never = node("Mul", [band, const("zero", 0.0)], "never")
    half = node("Add", [never, const("half_level", 0.5)], "half")
    scores = node("Concat", [half, hair, never, skin, never, other], "scores", axis=1)
    # Probabilities: the scores divided by their sum (the arg-max is the scores').
    total_score = node("Sum", [half, hair, skin, other], "score_sum")
    probabilities = node("Div", [scores, total_score], "probabilities")
    node("Transpose", [probabilities], "Identity", perm=[0, 2, 3, 1])

    graph = helper.make_graph(
        nodes, "selfie_multiclass_standin",
        [helper.make_tensor_value_info("input_29", TensorProto.FLOAT, [1, SIZE, SIZE, 3])],
        [helper.make_tensor_value_info("Identity", TensorProto.FLOAT, [1, SIZE, SIZE, CLASSES])],
        inits)
    model = helper.make_model(graph, producer_name="lumora-segmentation-standin", producer_version=VERSION,
                              opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    model.doc_string = (VERSION + ": stand-in for selfie_multiclass_256x256, a skin classifier by chromaticity "
                        "and brightness and redness against the skin nearby, with the published interface "
                        "(classes background, hair, body skin, face skin, clothes, other).")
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
