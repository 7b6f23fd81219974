#!/usr/bin/python3
"""Makes the graph runner's test models, their seeded inputs and reference outputs.

Run once by hand with Debian's python3-torch and python3-onnx (CI never runs it):
    /usr/bin/python3 tools/test_models/make_models.py
Every file lands beside this script. Tensors are raw little-endian float32, row-major.

hybrid.onnx: a small network shaped like a hybrid time/frequency source separator, with inputs
  "mix" [1, 2, L] and "spec" [1, 4, F, T] and outputs "spec_out" [1, 4, 4, F, T] and "time_out"
  [1, 4, 2, L]; every one of L, F (a multiple of 4) and T may take any size.
  Reference cases hybrid_<case>_{mix,spec,spec_out,time_out}.f32, their shapes in cases.txt.
The tiny models take the same two inputs at any size and exist for the loader's cases.
"""
import math
import os

import numpy as np
import onnx
import torch
import torch.nn as nn
import torch.nn.functional as F
from onnx import TensorProto, helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
OPSET = 17


class TimeBranch(nn.Module):
    def __init__(self):
        super().__init__()
        self.down1 = nn.Conv1d(2, 8, 8, stride=4, padding=2)
        self.norm1 = nn.GroupNorm(2, 8)
        self.down2 = nn.Conv1d(8, 8, 8, stride=4, padding=2)
        self.mix = nn.LayerNorm(8)
        self.up2 = nn.ConvTranspose1d(8, 8, 8, stride=4, padding=2)
        self.up1 = nn.ConvTranspose1d(8, 8, 8, stride=4, padding=2)
        self.out = nn.Conv1d(10, 8, 1)

    def forward(self, mix):
        length = mix.shape[-1]
        # Standardise the mix by its own mean and spread.
        mean = mix.mean(dim=(1, 2), keepdim=True)
        centred = mix - mean
        spread = centred.pow(2).mean(dim=(1, 2), keepdim=True).sqrt()
        x = centred * torch.reciprocal(spread + 1e-5)
        # Pad to a multiple of 16 so two stride-4 steps come back to the same length.
        extra = (16 - length % 16) % 16
        x = F.pad(x, (0, extra))
        skip = x
        x = F.gelu(self.norm1(self.down1(x)))
        x = F.gelu(self.down2(x))
        # Attention across channels over all time steps: cheap at any length.
        scores = torch.einsum("bct,bdt->bcd", x, x) / math.sqrt(8.0)
        weights = torch.softmax(scores / x.shape[-1], dim=-1)
        x = x + torch.einsum("bcd,bdt->bct", weights, x)
        x = self.mix(x.transpose(1, 2)).transpose(1, 2)
        x = F.gelu(self.up2(x))
        x = torch.tanh(self.up1(x))
        x = self.out(torch.cat([x, skip], dim=1))
        x = torch.where(x > 0, x, 0.1 * x)
        x = x[:, :, :length]
        return (x * spread + mean).reshape(1, 4, 2, length)


class SpecBranch(nn.Module):
    def __init__(self):
        super().__init__()
        self.enc = nn.Conv2d(4, 8, 3, padding=1)
        self.norm = nn.GroupNorm(4, 8)
        self.down = nn.Conv2d(8, 8, (4, 1), stride=(4, 1))
        self.up = nn.ConvTranspose2d(8, 8, (4, 1), stride=(4, 1))
        self.dec = nn.Conv2d(8, 32, 1)

    def forward(self, spec):
        b, c, f, t = spec.shape
        x = F.gelu(self.norm(self.enc(spec)))
        x = torch.relu(self.down(x))
        # Attention over frames, the features being every channel and band.
        _, ch, fb, _ = x.shape
        seq = x.reshape(b, ch * fb, t).transpose(1, 2)
        features = torch.ones((), dtype=torch.float32) * seq.shape[-1]
        scores = torch.matmul(seq, seq.transpose(1, 2)) / torch.sqrt(features)
        seq = seq + torch.matmul(torch.softmax(scores, dim=-1), seq)
        x = seq.transpose(1, 2).reshape(b, ch, fb, t)
        x = self.up(x)
        x = x + 0.25 * x.flip(2)
        gate, value = torch.chunk(self.dec(x), 2, dim=1)
        x = value * (1.0 / (1.0 + torch.exp(-gate))) + torch.sigmoid(-gate) * 0.5
        return x.reshape(b, 4, 4, f, t) + spec.unsqueeze(1)


class Hybrid(nn.Module):
    def __init__(self):
        super().__init__()
        self.time = TimeBranch()
        self.spec = SpecBranch()

    def forward(self, mix, spec):
        return self.spec(spec), self.time(mix)


def write_f32(name, array):
    np.ascontiguousarray(array, dtype="<f4").tofile(os.path.join(HERE, name))


def make_hybrid():
    torch.manual_seed(23)
    model = Hybrid().eval()
    mix = torch.randn(1, 2, 4096)
    spec = torch.randn(1, 4, 64, 12)
    torch.onnx.export(model, (mix, spec), os.path.join(HERE, "hybrid.onnx"), opset_version=OPSET,
                      input_names=["mix", "spec"], output_names=["spec_out", "time_out"],
                      dynamic_axes={"mix": {2: "L"}, "spec": {2: "F", 3: "T"},
                                    "spec_out": {3: "F", 4: "T"}, "time_out": {3: "L"}},
                      do_constant_folding=True)
    lines = []
    generator = torch.Generator().manual_seed(4)
    for case, (length, bins, frames) in {"a": (4096, 64, 12), "b": (4093, 32, 9)}.items():
        mix = torch.randn(1, 2, length, generator=generator) * 0.3
        spec = torch.randn(1, 4, bins, frames, generator=generator)
        with torch.no_grad():
            spec_out, time_out = model(mix, spec)
        for part, tensor in (("mix", mix), ("spec", spec), ("spec_out", spec_out), ("time_out", time_out)):
            write_f32(f"hybrid_{case}_{part}.f32", tensor.numpy())
        lines.append(f"{case} {length} {bins} {frames}")
    with open(os.path.join(HERE, "cases.txt"), "w") as out:
        out.write("# case L F T of the hybrid model's reference files\n" + "\n".join(lines) + "\n")


def tiny_graph(nodes, outputs, initializers=(), name="tiny"):
    inputs = [helper.make_tensor_value_info("mix", TensorProto.FLOAT, [1, 2, "L"]),
              helper.make_tensor_value_info("spec", TensorProto.FLOAT, [1, 4, "F", "T"])]
    graph = helper.make_graph(nodes, name, inputs,
                              [helper.make_tensor_value_info(o, TensorProto.FLOAT, None) for o in outputs],
                              initializer=list(initializers))
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])


def ints(name, values):
    return helper.make_tensor(name, TensorProto.INT64, [len(values)], values)


def shaped_outputs(scale_name=None):
    """Nodes that turn the inputs into outputs of the separator's shapes: each source a copy."""
    nodes = [
        helper.make_node("Unsqueeze", ["spec", "axis1"], ["spec1"]),
        helper.make_node("Expand", ["spec1", "four_sources"], ["spec_copies"]),
        helper.make_node("Unsqueeze", ["mix", "axis1"], ["mix1"]),
        helper.make_node("Expand", ["mix1", "four_sources4"], ["time_out"]),
    ]
    if scale_name:
        nodes.append(helper.make_node("Mul", ["spec_copies", scale_name], ["spec_out"]))
    else:
        nodes.append(helper.make_node("Identity", ["spec_copies"], ["spec_out"]))
    consts = [ints("axis1", [1]), ints("four_sources", [1, 4, 1, 1, 1]), ints("four_sources4", [1, 4, 1, 1])]
    return nodes, consts


def make_tiny():
    nodes, consts = shaped_outputs()
    extra = helper.make_node("ReduceMean", ["mix"], ["level"], keepdims=0)
    onnx.save(tiny_graph(nodes + [extra], ["spec_out", "time_out", "level"], consts),
              os.path.join(HERE, "three_outputs.onnx"))

    onnx.save(tiny_graph(nodes, ["time_out", "spec_out"], consts), os.path.join(HERE, "reversed_outputs.onnx"))

    wrong = [helper.make_node("Identity", ["spec"], ["spec_out"]),
             helper.make_node("Identity", ["mix"], ["time_out"])]
    onnx.save(tiny_graph(wrong, ["spec_out", "time_out"]), os.path.join(HERE, "wrong_sizes.onnx"))

    nodes, consts = shaped_outputs("source_gain")
    gain = numpy_helper.from_array(np.array([1.0, 0.5, 0.25, 2.0], dtype=np.float32).reshape(1, 4, 1, 1, 1),
                                  "source_gain")
    model = tiny_graph(nodes, ["spec_out", "time_out"], consts + [gain])
    onnx.save_model(model, os.path.join(HERE, "external_weights.onnx"), save_as_external_data=True,
                    all_tensors_to_one_file=True, location="external_weights.bin", size_threshold=0)

    odd = [helper.make_node("Identity", ["spec"], ["spec_out"]),
           helper.make_node("Hardmax", ["mix"], ["time_out"]),
           helper.make_node("Det", ["spec"], ["unused"])]
    onnx.save(tiny_graph(odd, ["spec_out", "time_out"]), os.path.join(HERE, "unsupported_op.onnx"))

    rng = np.random.default_rng(9)
    with open(os.path.join(HERE, "not_onnx.onnx"), "wb") as out:
        out.write(bytes([0xff, 0xff, 0xff, 0x0f]) + rng.integers(0, 256, 300, dtype=np.uint8).tobytes())


if __name__ == "__main__":
    make_hybrid()
    make_tiny()
