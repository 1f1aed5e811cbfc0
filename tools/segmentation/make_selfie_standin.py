#!/usr/bin/python3
"""Writes the stand-in for the six-class selfie segmentation model "selfie_multiclass_256x256.onnx".

The published model cannot be fetched on our build machines, so this script builds a model with exactly
its interface and an honest, colour-based skin classifier inside:

    input  "input_29"  float [1, 256, 256, 3]  R, G, B in [-1, 1], rows top to bottom
    output "Identity"  float [1, 256, 256, 6]  per-pixel class probabilities (softmax) in the order
                       background, hair, body skin, face skin, clothes, other

A pixel counts as skin when its colour lies in the usual skin box of the YCbCr plane (Cb 77..127,
Cr 133..173) and it is not too dark (Y >= 40). The face-skin score is the smallest margin to the box's
edges, so skin pixels score highest in face skin and every other pixel highest in background; hair,
body skin, clothes and other always score below background. The engine reads the model only through
the interface above, so the published model drops in unchanged.

Usage: /usr/bin/python3 make_selfie_standin.py OUTPUT.onnx
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SIZE = 256
CLASSES = 6
FACE_SKIN = 3
# Margins are in 8-bit colour steps; dividing by this makes the scores soft near the box's edges.
MARGIN_STEPS = 8.0


def build_model():
    # [-1, 1] back to 0..255.
    to_bytes_scale = np.array(127.5, dtype=np.float32)
    to_bytes_offset = np.array(1.0, dtype=np.float32)

    # Full-range BT.601 RGB -> (Y, Cb, Cr); a row vector times this matrix plus the offset.
    ycbcr = np.array([[0.299, -0.168736, 0.5],
                      [0.587, -0.331264, -0.418688],
                      [0.114, 0.5, -0.081312]], dtype=np.float32)
    ycbcr_offset = np.array([0.0, 128.0, 128.0], dtype=np.float32)

    # Five margins, each positive inside the skin box: Cb - 77, 127 - Cb, Cr - 133, 173 - Cr, Y - 40.
    margins = np.array([[0, 0, 0, 0, 1],
                        [1, -1, 0, 0, 0],
                        [0, 0, 1, -1, 0]], dtype=np.float32)
    margins_offset = np.array([-77, 127, -133, 173, -40], dtype=np.float32)

    # The smallest margin (in steps) goes to face skin only; background sits at 0, the rest at -1.
    to_classes = np.zeros((1, CLASSES), dtype=np.float32)
    to_classes[0, FACE_SKIN] = 1.0 / MARGIN_STEPS
    classes_offset = np.array([0, -1, -1, 0, -1, -1], dtype=np.float32)

    inits = [
        numpy_helper.from_array(to_bytes_offset, "to_bytes_offset"),
        numpy_helper.from_array(to_bytes_scale, "to_bytes_scale"),
        numpy_helper.from_array(ycbcr, "ycbcr"),
        numpy_helper.from_array(ycbcr_offset, "ycbcr_offset"),
        numpy_helper.from_array(margins, "margins"),
        numpy_helper.from_array(margins_offset, "margins_offset"),
        numpy_helper.from_array(to_classes, "to_classes"),
        numpy_helper.from_array(classes_offset, "classes_offset"),
    ]
    nodes = [
        helper.make_node("Add", ["input_29", "to_bytes_offset"], ["shifted"]),
        helper.make_node("Mul", ["shifted", "to_bytes_scale"], ["rgb"]),
        helper.make_node("MatMul", ["rgb", "ycbcr"], ["ycbcr_raw"]),
        helper.make_node("Add", ["ycbcr_raw", "ycbcr_offset"], ["ycc"]),
        helper.make_node("MatMul", ["ycc", "margins"], ["margins_raw"]),
        helper.make_node("Add", ["margins_raw", "margins_offset"], ["box_margins"]),
        helper.make_node("ReduceMin", ["box_margins"], ["skin_margin"], axes=[-1], keepdims=1),
        helper.make_node("MatMul", ["skin_margin", "to_classes"], ["classes_raw"]),
        helper.make_node("Add", ["classes_raw", "classes_offset"], ["logits"]),
        helper.make_node("Softmax", ["logits"], ["Identity"], axis=-1),
    ]
    graph = helper.make_graph(
        nodes, "selfie_multiclass_standin",
        [helper.make_tensor_value_info("input_29", TensorProto.FLOAT, [1, SIZE, SIZE, 3])],
        [helper.make_tensor_value_info("Identity", TensorProto.FLOAT, [1, SIZE, SIZE, CLASSES])],
        inits)
    model = helper.make_model(graph, producer_name="lumora-segmentation-standin",
                              opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    model.doc_string = ("Stand-in for selfie_multiclass_256x256: a colour-based skin classifier with the "
                        "published interface (classes background, hair, body skin, face skin, clothes, other).")
    onnx.checker.check_model(model)
    return model


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    onnx.save(build_model(), sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
