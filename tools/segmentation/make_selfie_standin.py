#!/usr/bin/python3
"""Writes the stand-in for the six-class selfie segmentation model "selfie_multiclass_256x256.onnx".

The published model cannot be fetched on our build machines, so this script builds a model with exactly
its interface around the person network set-up converts (selfie_segmentation.onnx: input "input_1"
[1, 256, 256, 3] RGB in [0, 1], output "activation_10" [1, 256, 256, 1] person probability). That network
is copied into the stand-in's graph, so the stand-in is one file:

    input  "input_29"  float [1, 256, 256, 3]  R, G, B in [-1, 1], rows top to bottom
    output "Identity"  float [1, 256, 256, 6]  per-pixel class probabilities in the order
                       background, hair, body skin, face skin, clothes, other

The background is the person network's: with p its person probability, background = 1 - p, and each
class of the person gets p times its share of the person's scores below. A wall, a door or a sofa of
the colour of skin is background however smooth and skin-coloured it is.

Within the person, a pixel is classed by colour rules (all scores soft: each condition is a ramp from 0
to 1 and a class scores the least of its conditions, so that nothing flips on one level):

1. Chromaticity instead of raw colour. With s = R + G + B, the redness a = (R - G) / s and the
   yellowness c = (G - B) / s do not change when the light gets brighter or darker, only when its colour
   does. Skin of every tone lies in a band of a and c that is wide enough for warm and for cold light
   (pale skin under a cold light is barely redder than grey); grey, white, blue, green and pink (red and
   bluish at once) fall outside it.
2. Brightness against the skin nearby, not against a fixed level. The reference is the brightest
   skin-coloured light of the person in the neighbourhood (about a seventh of the picture): a local
   maximum of the luminance weighted by the chromaticity score and the person probability. Skin lies near
   its own reference whether the face is dark or light, lit or in shade; dark hair and beards are
   skin-coloured too but much darker than the skin beside them. A bright sky or window does not count
   towards the reference, so backlit faces keep their skin. A small offset on both sides of the ratio
   keeps the shaded parts of dark skin, whose shine is several times as bright, from counting as hair.
3. Texture. At this size skin is smooth; hair, eyebrows, lips and beards are not: the mean of the
   brightness steps between neighbours over 5 x 5 pixels, relative to the mean brightness there, is
   small on skin and large on them. A pixel is textured when that measure is large outright, or when it
   is six times that of the smoothest skin of the person nearby (the least over the skin-coloured 4 x 4
   cells within about 36 pixels): on a smooth young face thin or fair eyebrows stand out that way, while
   the cheeks of an elderly face in hard light, textured all over, still count as skin.
4. Lips are redder than the skin around them: (a - c) above that of the skin-weighted mean over about
   12 x 12 pixels. Comparing with the skin around, rather than with a fixed line, holds for every tone.
   Teeth and the whites of the eyes, pale yellowish white that can fall inside the band, are much less
   red than the skin around them and are no skin either.

Face skin (3) = chromaticity band AND not much darker than the brightest skin nearby AND not black AND
smooth AND neither redder nor much paler than around; hair (1) = much darker than the brightest skin
nearby OR textured; other (5) = band AND redder than around (lips); clothes (4) scores 0.5 and wins where
no other class of the person is above it. Body skin is never chosen: the stand-in cannot tell a face from
a hand. The engine reads the model only through the interface above, so the published model drops in.

The file is the same byte for byte for the same person network. Its doc string names VERSION and the
person network's SHA-256; set-up makes it anew when either changes.

Usage: /usr/bin/python3 make_selfie_standin.py PERSON_NETWORK.onnx OUTPUT.onnx
"""
import hashlib
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SIZE = 256
CLASSES = 6
BACKGROUND, HAIR, BODY_SKIN, FACE_SKIN, CLOTHES, OTHER = range(CLASSES)
# Set-up regenerates a stand-in whose version differs from this one.
VERSION = "lumora-segmentation-standin-9"

# Each condition is a ramp: clamp(0.5 + (x - edge) / (4 width), 0, 1) rising (or falling) through 0.5 at its
# edge and reaching 1 (or 0) two widths beyond it.
# Chromaticity band, ((a weight, c weight), edge, width), each a ramp rising where the weighted sum passes
# the edge: skin of every tone under warm and cold light.
CHROMA_TERMS = [
    ((1, 0), 0.01, 0.006),    # a > 0.01: not grey or white
    ((-1, 0), -0.32, 0.02),   # a < 0.32: not saturated red
    ((0, 1), -0.04, 0.008),   # c > -0.04: not purple or blue
    ((0, -1), -0.15, 0.015),  # c < 0.15: not yellow-green
    ((-0.25, 1), -0.055, 0.006),  # c - a / 4 > -0.055: not pink (red and bluish at once)
]
# Skin-side conditions on the second-stage features, (edge, width, rising); their opposites make hair and lips.
LIGHT_NEAR_SKIN = (0.55, 0.05, True)    # rho = (Y + 15) / (brightest skin nearby + 15) > 0.55
NOT_BLACK = (28.0, 6.0, True)           # Y > 28
SMOOTH = (0.28, 0.02, False)            # t = mean |step| over 5 x 5 / (mean Y there + 15) < 0.28
NOT_REDDER_THAN_AROUND = (0.03, 0.01, False)  # d = (a - c) - (mean a - mean c around) < 0.03
NOT_PALER_THAN_AROUND = (-0.055, 0.008, True)  # d > -0.055 (teeth, the whites of the eyes)
TEXTURED = (0.06, 0.01, True)           # t > 0.06, and together with it:
ROUGHER_THAN_SKIN = (6.0, 0.2, True)    # t / (least mean t of the skin cells nearby + 0.01) > 6
ROUGH_FLOOR = 0.01
TEXTURE_FLOOR = 15.0
LIGHT_OFFSET = 15.0
TEXTURE_WINDOW = 5
# Pooling: 4 x 4 averages (a 64 x 64 grid); the brightest skin light is the maximum over 9 x 9 cells of
# it (36 x 36 input pixels), the skin around a pixel the skin-weighted mean over 3 x 3 cells (12 x 12).
POOL = 4
PEAK_WINDOW = 9
MEAN_WINDOW = 3


def mirrored(term):
    """The ramp that falls where `term` rises (1 minus it)."""
    edge, width, up = term
    return edge, width, not up


def planes_step(person):
    """The person network's first step when it only turns its NHWC input into planes (a Transpose), else
    None."""
    (net_input,) = [i.name for i in person.input]
    first = [n for n in person.node if net_input in n.input]
    if (len(first) == 1 and first[0].op_type == "Transpose" and list(first[0].input) == [net_input] and
            [list(a.ints) for a in first[0].attribute if a.name == "perm"] == [[0, 3, 1, 2]]):
        return first[0]
    return None


def person_probability(nodes, inits, pixels, planes, person):
    """Adds the person network's graph, fed from `pixels` in [-1, 1]; returns its person probability as a
    [1, 1, SIZE, SIZE] plane. The network's own names get a prefix; its last step, back to [1, SIZE, SIZE, 1],
    is left out, since the planes here are [1, 1, SIZE, SIZE] already. When the network begins by turning
    its input into planes, it is fed `planes` instead ([1, 3, SIZE, SIZE], R, G, B in [0, 1]) and that
    first step is left out too."""
    prefix = "person/"
    (net_input,), (net_output,) = [i.name for i in person.input], [o.name for o in person.output]
    last = [n for n in person.node if net_output in n.output]
    if len(last) != 1 or last[0].op_type != "Reshape":
        raise ValueError("the person network does not end in a Reshape of its probability plane")
    probability = prefix + last[0].input[0]
    first = planes_step(person)
    left_out = [last[0]]
    if first is not None and planes is not None:
        left_out.append(first)
        nodes.append(helper.make_node("Identity", [planes], [prefix + first.output[0]]))
    else:
        # [-1, 1] to [0, 1]: 0.5 x + 0.5, exact for the inputs' range.
        nodes.append(helper.make_node("HardSigmoid", [pixels], [prefix + net_input], alpha=0.5, beta=0.5))
    def renamed(name):
        return prefix + name if name else name  # "" stands for an input left out

    for n in person.node:
        if any(n is o for o in left_out):
            continue
        copy = onnx.NodeProto()
        copy.CopyFrom(n)
        copy.name = renamed(n.name)
        copy.input[:] = [renamed(i) for i in n.input]
        copy.output[:] = [renamed(o) for o in n.output]
        nodes.append(copy)
    used = {i for n in person.node if not any(n is o for o in left_out) for i in n.input}
    for init in person.initializer:
        if init.name not in used:
            continue
        copy = onnx.TensorProto()
        copy.CopyFrom(init)
        copy.name = renamed(init.name)
        inits.append(copy)
    return probability


def build_model(person_bytes):
    """The stand-in around the person network whose ONNX file holds `person_bytes`."""
    person_graph = onnx.load_from_string(person_bytes).graph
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

    def ramp(x, term, name):
        # HardSigmoid(z) = clamp(0.25 z + 0.5, 0, 1) with z = (x - edge) / width, or its mirror for a falling
        # ramp (the logistic curve's cheap straight-line cousin), folded into the HardSigmoid's own factors.
        # One plane at a time: the runtime's operations that spread per-channel factors over planes are
        # much slower than the arithmetic.
        edge, width, up = term
        sign = 1.0 if up else -1.0
        return node("HardSigmoid", [x], name, alpha=0.25 * sign / width, beta=0.5 - 0.25 * sign * edge / width)

    def enlarge(x, planes, name):
        # Linear enlargement of the small grid by POOL, pixel centres aligned and edges repeated (what
        # Resize's "linear" mode does), in two passes: along the rows a product with the interpolation
        # matrix (64 x 256, cheap on the small side), then down the columns, where a product would be four
        # times the work: each fine row is the coarse row beside it plus a fixed share of the step to the
        # row above or below, for all four phases at once on planes [planes, 64, 4, 256].
        coarse = SIZE // POOL
        positions = (np.arange(SIZE) + 0.5) / POOL - 0.5
        lower = np.floor(positions).astype(int)
        matrix = np.zeros((coarse, SIZE), np.float32)
        for i, (at, k) in enumerate(zip(positions, lower)):
            matrix[min(max(k, 0), coarse - 1), i] += 1 - (at - k)
            matrix[min(max(k + 1, 0), coarse - 1), i] += at - k
        rows = node("MatMul", [x, const(name + "_along_rows", matrix)], name + "_rows")
        padded_rows = node("Pad", [rows, const(name + "_pad", [0, 0, 1, 0, 0, 0, 1, 0], np.int64)], name + "_rows_padded",
                           mode="edge")
        row_axis = const(name + "_row_axis", [2], np.int64)
        # Fine row POOL k + j lies (j + 0.5) / POOL - 0.5 coarse rows from row k: the first half of the phases
        # lean on the row above, the second half on the row below, by the same shares mirrored.
        offsets = (np.arange(POOL) + 0.5) / POOL - 0.5
        half = POOL // 2
        if not (np.all(offsets[:half] < 0) and np.allclose(offsets[half:], -offsets[:half][::-1])):
            raise ValueError("the phases do not split into rows above and below")
        step_shape = const(name + "_step_shape", [planes, coarse, 1, 1, SIZE], np.int64)

        def step(start, part):
            beside = node("Slice", [padded_rows, const(f"{name}_{part}_from", [start], np.int64),
                                    const(f"{name}_{part}_to", [coarse + start], np.int64), row_axis],
                          f"{name}_{part}")
            return node("Reshape", [node("Sub", [beside, rows], f"{name}_step_{part}"), step_shape],
                        f"{name}_step_{part}_phase")

        # [planes, 64, 2 (above, below), 1, 256] times the shares [2, half, 1]: the phases [planes, 64, 2, half,
        # 256], that is fine rows 4 k to 4 k + 3 in order.
        steps = node("Concat", [step(0, "up"), step(2, "down")], name + "_steps", axis=2)
        shares = np.abs(np.stack([offsets[:half], offsets[half:]])).reshape(2, half, 1)
        shared = node("Mul", [steps, const(name + "_shares", shares)], name + "_shared_steps")
        fine = node("Add", [node("Reshape", [rows, const(name + "_here_shape", [planes, coarse, 1, 1, SIZE],
                                                        np.int64)], name + "_here_phase"), shared], name + "_phases")
        return node("Reshape", [fine, const(name + "_shape", [1, planes, SIZE, SIZE], np.int64)], name)

    # [-1, 1] back to bytes, folded into one product of each pixel's R, G, B with a matrix: luminance Y, the
    # sum s (+ 1), R - G, G - B, and for each band term that weighs both a and c its weighted sum of R - G
    # and G - B. The product is taken as (matrix^T) x (pixels^T), which leaves the values as planes instead
    # of interleaved pixels without a transpose of its own: every step below works on whole channels. (No
    # convolutions in the colour rules: the runtime would convert their layout back and forth, which costs
    # more than the arithmetic here.)
    k = 127.5
    mixed_terms = [i for i, ((wa, wc), _, _) in enumerate(CHROMA_TERMS) if wa != 0 and wc != 0]
    columns = [[0.299 * k, 0.587 * k, 0.114 * k], [k, k, k], [k, -k, 0], [0, k, -k]]
    columns += [[CHROMA_TERMS[i][0][0] * k, (CHROMA_TERMS[i][0][1] - CHROMA_TERMS[i][0][0]) * k,
                 -CHROMA_TERMS[i][0][1] * k] for i in mixed_terms]
    band_columns = len(columns)
    # And the person network's input, R, G, B in [0, 1] as planes, when the network wants planes: 0.5 x + 0.5,
    # exact for the inputs' range.
    feeds_planes = planes_step(person_graph) is not None
    columns += [[0.5, 0, 0], [0, 0.5, 0], [0, 0, 0.5]] if feeds_planes else []
    weights = np.array(columns, np.float32).T
    bias = np.array([k, 3 * k + 1] + [0] * (band_columns - 2) + [0.5] * (len(columns) - band_columns), np.float32)
    planes = len(columns)
    pixel_rows = node("Reshape", ["input_29", const("pixel_rows_shape", [SIZE * SIZE, 3], np.int64)], "pixel_rows")
    mixed_rows = node("Gemm", [const("mix_w", weights.T.copy()), pixel_rows, const("mix_b", bias.reshape(planes, 1))],
                      "mixed_rows", transB=1)
    mixed = node("Reshape", [mixed_rows, const("mixed_shape", [1, planes, SIZE, SIZE], np.int64)], "mixed")
    mixed_names = ["luma", "total", "red_green", "green_blue"] + [f"band_sum_{i}" for i in mixed_terms]
    if feeds_planes:
        luma, total, red_green, green_blue, *band_sums, person_planes = split(
            mixed, [1] * band_columns + [3], mixed_names + ["person_planes"])
    else:
        (luma, total, red_green, green_blue, *band_sums), person_planes = split(mixed, [1] * planes, mixed_names), None
    chroma_a = node("Div", [red_green, total], "chroma_a")  # a = (R - G) / s
    chroma_c = node("Div", [green_blue, total], "chroma_c")  # c = (G - B) / s

    # Stage 1: the chromaticity band, the least of its ramps (a soft AND). A term that weighs a or c alone
    # is a ramp of that plane (one weighing it by -1 a falling ramp at minus its edge), one that weighs both
    # a ramp of its own weighted sum.
    band_ramps = []
    for i, ((wa, wc), edge, width) in enumerate(CHROMA_TERMS):
        if i in mixed_terms:
            plane = node("Div", [band_sums[mixed_terms.index(i)], total], f"band_term_{i}")
            band_ramps.append(ramp(plane, (edge, width, True), f"band_{i}"))
            continue
        weight = wa if wa != 0 else wc
        band_ramps.append(ramp(chroma_a if wa != 0 else chroma_c, (weight * edge, width, weight > 0), f"band_{i}"))
    band = node("Min", band_ramps, "band")
    person = person_probability(nodes, inits, "input_29", person_planes, person_graph)
    # Only skin-coloured light of the person sets the references below: a beige wall is as smooth as skin
    # and often brighter.
    person_band = node("Mul", [band, person], "person_band")

    # Texture: the brightness steps to the right and downwards (edges repeated), their size summed, and
    # its mean over 5 x 5 pixels beside the mean brightness there.
    padded = node("Pad", [luma, const("pad_right_bottom", [0, 0, 0, 0, 0, 0, 1, 1], np.int64)], "luma_padded",
                  mode="edge")
    axes = const("hw_axes", [2, 3], np.int64)

    def shifted(dy, dx, name):
        return node("Slice", [padded, const(name + "_from", [dy, dx], np.int64),
                              const(name + "_to", [SIZE + dy, SIZE + dx], np.int64), axes], name)

    right = node("Abs", [node("Sub", [shifted(0, 1, "luma_right"), luma], "step_right_signed")], "step_right")
    down = node("Abs", [node("Sub", [shifted(1, 0, "luma_down"), luma], "step_down_signed")], "step_down")
    step_sum = node("Add", [right, down], "step_sum")

    def texture_mean(plane, name):
        return node("AveragePool", [plane], name, kernel_shape=[TEXTURE_WINDOW, TEXTURE_WINDOW],
                    pads=[TEXTURE_WINDOW // 2] * 4, strides=[1, 1])

    mean_step = texture_mean(step_sum, "mean_step")
    # The floor is added before the mean (the same plane, Y + 15, then serves rho below).
    luma_floor = node("Add", [luma, const("texture_floor", TEXTURE_FLOOR)], "luma_floor")
    texture = node("Div", [mean_step, texture_mean(luma_floor, "mean_luma_floor")], "texture")

    # The skin around each pixel on a 64 x 64 grid: skin-weighted sums of Y, of a - c (the only use of a and
    # c below is their difference) and of the texture, and the weights. The 4 x 4 cells are summed as
    # column groups and then row groups (the runtime's reductions over a middle and over the last axis take
    # about two thirds of the time of its pooling) and scaled to means on the small grid.
    a_minus_c = node("Sub", [chroma_a, chroma_c], "a_minus_c")
    weighted = [node("Mul", [plane, person_band], name + "_skin") for plane, name in
                ((luma, "y"), (a_minus_c, "a_minus_c"), (texture, "t"))] + [person_band]
    cell_planes = len(weighted)
    one_axis = const("axis_1", [1], np.int64)
    cell_rows_shape = const("cell_rows_shape", [SIZE // POOL, POOL, SIZE], np.int64)
    # Each plane's rows summed in groups first: the planes are joined only at a quarter of their size.
    column_groups = node("Concat", [node("ReduceSum", [node("Reshape", [plane, cell_rows_shape], f"cell_rows_{i}"),
                                                       one_axis], f"cell_column_sums_{i}", keepdims=0)
                                    for i, plane in enumerate(weighted)], "cell_column_sums", axis=0)
    cell_sums = node("ReduceSum", [node("Reshape", [column_groups, const("cell_columns_shape",
                                                                         [cell_planes * (SIZE // POOL) ** 2, POOL],
                                                                         np.int64)], "cell_columns"), one_axis],
                     "cell_sums", keepdims=0)
    cells = node("Mul", [node("Reshape", [cell_sums, const("cells_shape", [1, cell_planes, SIZE // POOL, SIZE // POOL],
                                                            np.int64)], "cell_sums_grid"),
                         const("cell_area", 1.0 / (POOL * POOL))], "cells")
    cell_y, cell_amc, cell_t, cell_w = split(cells, [1, 1, 1, 1], ["cell_y", "cell_amc", "cell_t", "cell_w"])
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
    # The mean of a - c of the skin around.
    around = node("AveragePool", [node("Concat", [cell_amc, cell_w], "cell_amc_w", axis=1)], "around_sums",
                  kernel_shape=[MEAN_WINDOW, MEAN_WINDOW], pads=[MEAN_WINDOW // 2] * 4, strides=[1, 1])
    around_amc, around_weight = split(around, [1, 1], ["around_amc", "around_weight"])
    mean_shift = node("Div", [around_amc, node("Max", [around_weight, "min_weight"], "around_w")], "mean_shift_coarse")
    # The offsets the fine grid adds to the brightest light and to the smoothest texture are added on the
    # small grid: the enlargement is linear with weights that sum to 1.
    light_offset = const("light_offset", LIGHT_OFFSET)
    coarse = node("Concat", [node("Add", [peak, light_offset], "peak_offset"), mean_shift,
                             node("Add", [smoothest, const("rough_floor", ROUGH_FLOOR)], "smoothest_floor")],
                  "coarse", axis=1)
    fine = enlarge(coarse, 3, "fine")
    reference_offset, mean_shift_fine, smooth_reference_floor = split(
        fine, [1, 1, 1], ["reference_offset", "mean_shift", "smooth_reference_floor"])
    roughness = node("Div", [texture, smooth_reference_floor], "roughness")

    # Stage 2 features: rho (against the brightest skin nearby), Y, the texture and d, how much redder and
    # less yellow than the skin around.
    luma_offset = luma_floor if LIGHT_OFFSET == TEXTURE_FLOOR else node("Add", [luma, light_offset], "luma_offset")
    rho = node("Div", [luma_offset, reference_offset], "rho")
    red_shift = node("Sub", [a_minus_c, mean_shift_fine], "red_shift")
    light = ramp(rho, LIGHT_NEAR_SKIN, "light")
    not_black = ramp(luma, NOT_BLACK, "not_black")
    smooth_at_all = ramp(texture, SMOOTH, "smooth_at_all")
    not_red = ramp(red_shift, NOT_REDDER_THAN_AROUND, "not_red")
    red = ramp(red_shift, mirrored(NOT_REDDER_THAN_AROUND), "red")
    not_pale = ramp(red_shift, NOT_PALER_THAN_AROUND, "not_pale")
    # Smooth = not textured at all, and not textured much more than the smoothest skin nearby: 1 - min(textured,
    # rougher) taken as the larger of the falling ramps.
    not_rough = node("Max", [ramp(texture, mirrored(TEXTURED), "not_textured"),
                             ramp(roughness, mirrored(ROUGHER_THAN_SKIN), "not_rougher")], "not_rough")
    smooth = node("Min", [smooth_at_all, not_rough], "smooth")

    # Within the person: face skin = band AND light near skin AND not black AND smooth AND neither redder
    # nor much paler than around (teeth, the whites of the eyes); hair = much darker than the brightest skin
    # nearby OR textured; other (lips) = band AND redder than around; clothes scores 0.5, so a class wins
    # above it.
    one = const("one", 1.0)
    light_and_smooth = node("Min", [light, smooth], "light_and_smooth")
    skin = node("Min", [band, light_and_smooth, not_black, not_red, not_pale], "skin")
    hair = node("Sub", [one, light_and_smooth], "hair")
    other = node("Min", [band, red], "other")
    # Planes of 0 and of 0.5, made once when the model is loaded.
    plane_shape = const("plane_shape", [1, 1, SIZE, SIZE], np.int64)
    never = node("ConstantOfShape", [plane_shape], "never", value=numpy_helper.from_array(np.zeros(1, np.float32)))
    half = node("ConstantOfShape", [plane_shape], "half", value=numpy_helper.from_array(np.full(1, 0.5, np.float32)))
    # Probabilities: background 1 - person; a class of the person the person probability times its share
    # of the person's scores, plane by plane.
    background = node("Sub", [one, person], "background")
    total_score = node("Sum", [half, hair, skin, other], "score_sum")
    person_per_score = node("Div", [person, total_score], "person_per_score")
    shares = [node("Mul", [score, person_per_score], name + "_share")
              for score, name in ((hair, "hair"), (skin, "skin"), (half, "clothes"), (other, "other"))]
    probabilities = node("Concat", [background, shares[0], never, shares[1], shares[2], shares[3]],
                         "probabilities", axis=1)
    node("Transpose", [probabilities], "Identity", perm=[0, 2, 3, 1])

    graph = helper.make_graph(
        nodes, "selfie_multiclass_standin",
        [helper.make_tensor_value_info("input_29", TensorProto.FLOAT, [1, SIZE, SIZE, 3])],
        [helper.make_tensor_value_info("Identity", TensorProto.FLOAT, [1, SIZE, SIZE, CLASSES])],
        inits)
    model = helper.make_model(graph, producer_name="lumora-segmentation-standin", producer_version=VERSION,
                              opset_imports=[helper.make_opsetid("", 14)])
    model.ir_version = 7
    model.doc_string = (VERSION + ": stand-in for selfie_multiclass_256x256 with the published interface (classes "
                        "background, hair, body skin, face skin, clothes, other): the background from the person "
                        "network selfie_segmentation.onnx (sha256 " + hashlib.sha256(person_bytes).hexdigest() +
                        ") inside it, the person's classes by chromaticity, and by brightness, texture and "
                        "redness against the skin nearby.")
    onnx.checker.check_model(model)
    return model


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[1], "rb") as person:
        model = build_model(person.read())
    onnx.save(model, sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
