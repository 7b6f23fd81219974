#!/usr/bin/python3
"""Writes a hybrid time/spectrogram transformer source separator as ONNX, with random weights.

The network takes the separation's two inputs and gives its two outputs:
    mix      [1, 2, L]           the stereo window
    spec     [1, 4, F, T]        its complex-as-channels spectrogram
    spec_out [1, 4, 4, F, T]     per source, the four spectrogram channels
    time_out [1, 4, 2, L]        per source, left and right samples
Each branch has four encoder levels (strided convolutions, then two residual dilated blocks),
a cross-domain transformer joins the deepest levels (self-attention within each branch, then
attention from each branch to the other, in turn), and four decoder levels with skips mirror the
encoders. The weights are random from a fixed seed: the network separates nothing, but its graph
and its cost are those of a real one.

Sizes:
    full   the separation's real shapes (L 343980, F 2048, T 336), channels 48/96/192/384, a
           512-wide transformer of 5 layers and 8 heads: about 40 million parameters.
    small  the same graph at channels 4/8/16/32 and a 32-wide transformer of 5 layers and 8
           heads, on small inputs (L 3000, F 256, T 12), for the committed test files.
Forms (how the model is written):
    straight   the position embeddings are stored constants; opset 17
    forward    the position embeddings are computed in the forward pass (Range, Sin, Cos,
               Tile, ScatterND); opset 17
    opset14    as straight, at opset 14, where layer norms are written out op by op

Needs Debian's python3-torch and python3-onnx. Examples:
    /usr/bin/python3 tools/separator_models/make_separator.py --size full --form straight \\
        --out /tmp/separator.onnx
    /usr/bin/python3 tools/separator_models/make_separator.py --size small --all-forms \\
        --out-dir tools/test_models --reference
With --reference, fixed seeded inputs and torch's outputs for them are written beside each model
as <name>_{mix,spec,spec_out,time_out}.f32 (raw little-endian float32, row-major).
With --double-reference, the same network run in float64 on the same inputs gives
<name>_f64_{spec_out,time_out}.f32 (rounded to float32, with the inputs beside them as
<name>_f64_{mix,spec}.f32): the nearly exact outputs, against which both torch's float32 outputs
and a runner's can be measured, to tell whose rounding a difference between the two comes from.
"""
import argparse
import math
import os
import sys

import torch
import torch.nn as nn
import torch.nn.functional as F

SEED = 20261216
SIZES = {
    "full": dict(channels=(48, 96, 192, 384), width=512, heads=8, layers=5, length=343980, bins=2048, frames=336),
    "small": dict(channels=(4, 8, 16, 32), width=32, heads=8, layers=5, length=3000, bins=256, frames=12),
}
FORMS = {"straight": (False, 17), "forward": (True, 17), "opset14": (False, 14)}
SOURCES = 4
STRIDE = 4
KERNEL = 8
LEVELS = 4


def sine_table_1d(length, dim):
    """Sinusoidal position code [dim, length]: sines in the first half, cosines in the second."""
    half = dim // 2
    position = torch.arange(length, dtype=torch.float32).unsqueeze(0)
    rate = torch.exp(torch.arange(half, dtype=torch.float32) * (-math.log(10000.0) / max(half - 1, 1)))
    angle = rate.unsqueeze(1) * position
    return torch.cat([torch.sin(angle), torch.cos(angle)], dim=0)


def sine_table_2d(height, width, dim):
    """Position code [dim, height, width]: even channels code the column, odd ones the row.

    Written with slice assignment and repeat, as such codes usually are; traced, that becomes
    ScatterND and Tile.
    """
    code = torch.zeros(dim, height, width)
    half = dim // 2
    rate = torch.exp(torch.arange(0.0, half, 2) * (-math.log(10000.0) / half))
    cols = torch.arange(0.0, width).unsqueeze(1)
    rows = torch.arange(0.0, height).unsqueeze(1)
    code[0:half:2, :, :] = torch.sin(cols * rate).transpose(0, 1).unsqueeze(1).repeat(1, height, 1)
    code[1:half:2, :, :] = torch.cos(cols * rate).transpose(0, 1).unsqueeze(1).repeat(1, height, 1)
    code[half::2, :, :] = torch.sin(rows * rate).transpose(0, 1).unsqueeze(2).repeat(1, 1, width)
    code[half + 1 :: 2, :, :] = torch.cos(rows * rate).transpose(0, 1).unsqueeze(2).repeat(1, 1, width)
    return code


class ResidualBlock(nn.Module):
    """Two residual dilated blocks on [B, C, N]: narrow dilated conv, norm, GELU, gated widening."""

    def __init__(self, channels):
        super().__init__()
        narrow = max(channels // 4, 1)
        self.layers = nn.ModuleList()
        for depth in range(2):
            dilation = 2**depth
            self.layers.append(
                nn.ModuleDict(
                    dict(
                        conv=nn.Conv1d(channels, narrow, 3, dilation=dilation, padding=dilation),
                        norm=nn.GroupNorm(1, narrow),
                        widen=nn.Conv1d(narrow, 2 * channels, 1),
                        norm2=nn.GroupNorm(1, 2 * channels),
                    )
                )
            )
        self.scale = nn.Parameter(torch.full((2, channels, 1), 0.1))

    def forward(self, x):
        for k, layer in enumerate(self.layers):
            y = F.gelu(layer["norm"](layer["conv"](x)))
            y = F.glu(layer["norm2"](layer["widen"](y)), dim=1)
            x = x + self.scale[k] * y
        return x


class EncoderLevel(nn.Module):
    def __init__(self, cin, cout, spectral, normed):
        super().__init__()
        self.spectral = spectral
        if spectral:
            self.down = nn.Conv2d(cin, cout, (KERNEL, 1), (STRIDE, 1), (KERNEL // 4, 0))
        else:
            self.down = nn.Conv1d(cin, cout, KERNEL, STRIDE, KERNEL // 4)
        self.norm = nn.GroupNorm(4, cout) if normed else nn.Identity()
        self.blocks = ResidualBlock(cout)
        if spectral:
            self.rewrite = nn.Conv2d(cout, 2 * cout, 1)
        else:
            self.rewrite = nn.Conv1d(cout, 2 * cout, 1)
        self.norm2 = nn.GroupNorm(4, 2 * cout) if normed else nn.Identity()

    def forward(self, x):
        x = F.gelu(self.norm(self.down(x)))
        if self.spectral:
            b, c, f, t = x.shape
            # The residual blocks run along frames, every bin on its own.
            y = x.permute(0, 2, 1, 3).reshape(b * f, c, t)
            y = self.blocks(y)
            x = y.reshape(b, f, c, t).permute(0, 2, 1, 3)
        else:
            x = self.blocks(x)
        return F.glu(self.norm2(self.rewrite(x)), dim=1)


class DecoderLevel(nn.Module):
    def __init__(self, cin, cout, spectral, normed, last):
        super().__init__()
        self.last = last
        if spectral:
            self.rewrite = nn.Conv2d(cin, 2 * cin, 3, padding=1)
            self.up = nn.ConvTranspose2d(cin, cout, (KERNEL, 1), (STRIDE, 1), (KERNEL // 4, 0))
        else:
            self.rewrite = nn.Conv1d(cin, 2 * cin, 3, padding=1)
            self.up = nn.ConvTranspose1d(cin, cout, KERNEL, STRIDE, KERNEL // 4)
        self.norm = nn.GroupNorm(4, 2 * cin) if normed else nn.Identity()
        self.norm2 = nn.GroupNorm(4, cout) if normed and not last else nn.Identity()

    def forward(self, x, skip):
        x = F.glu(self.norm(self.rewrite(x + skip)), dim=1)
        x = self.norm2(self.up(x))
        return x if self.last else F.gelu(x)


class TransformerLayer(nn.Module):
    """Pre-norm layer: attention (to itself, or to the other branch), then a GELU feed-forward,
    both through small learned scales."""

    def __init__(self, width, heads, cross):
        super().__init__()
        self.cross = cross
        self.norm_q = nn.LayerNorm(width)
        self.norm_kv = nn.LayerNorm(width) if cross else None
        self.attention = nn.MultiheadAttention(width, heads, batch_first=True)
        self.norm_ff = nn.LayerNorm(width)
        self.ff_in = nn.Linear(width, 4 * width)
        self.ff_out = nn.Linear(4 * width, width)
        self.scale_attention = nn.Parameter(torch.full((width,), 0.1))
        self.scale_ff = nn.Parameter(torch.full((width,), 0.1))

    def forward(self, x, other=None):
        q = self.norm_q(x)
        kv = self.norm_kv(other) if self.cross else q
        attended, _ = self.attention(q, kv, kv, need_weights=False)
        x = x + self.scale_attention * attended
        y = self.ff_out(F.gelu(self.ff_in(self.norm_ff(x))))
        return x + self.scale_ff * y


class CrossTransformer(nn.Module):
    def __init__(self, width, heads, layers):
        super().__init__()
        self.time_layers = nn.ModuleList()
        self.spec_layers = nn.ModuleList()
        for k in range(layers):
            cross = k % 2 == 1
            self.time_layers.append(TransformerLayer(width, heads, cross))
            self.spec_layers.append(TransformerLayer(width, heads, cross))
        self.norm_time = nn.LayerNorm(width)
        self.norm_spec = nn.LayerNorm(width)

    def forward(self, time, spec):
        time = self.norm_time(time)
        spec = self.norm_spec(spec)
        for time_layer, spec_layer in zip(self.time_layers, self.spec_layers):
            if time_layer.cross:
                time, spec = time_layer(time, spec), spec_layer(spec, time)
            else:
                time, spec = time_layer(time), spec_layer(spec)
        return time, spec


class Separator(nn.Module):
    def __init__(self, channels, width, heads, layers, length, bins, frames, embed_in_forward):
        super().__init__()
        self.length = length
        self.embed_in_forward = embed_in_forward
        multiple = STRIDE**LEVELS
        self.padded = (length + multiple - 1) // multiple * multiple
        self.width = width
        ins = (2,) + tuple(channels[:-1])
        self.time_enc = nn.ModuleList(EncoderLevel(i, o, False, k > 0) for k, (i, o) in enumerate(zip(ins, channels)))
        self.spec_enc = nn.ModuleList(
            EncoderLevel(i if k else 4, o, True, k > 0) for k, (i, o) in enumerate(zip(ins, channels))
        )
        outs = (2 * SOURCES,) + tuple(channels[:-1])
        spec_outs = (4 * SOURCES,) + tuple(channels[:-1])
        self.time_dec = nn.ModuleList(
            DecoderLevel(channels[k], outs[k], False, k > 0, k == 0) for k in reversed(range(LEVELS))
        )
        self.spec_dec = nn.ModuleList(
            DecoderLevel(channels[k], spec_outs[k], True, k > 0, k == 0) for k in reversed(range(LEVELS))
        )
        deep = channels[-1]
        self.time_up = nn.Conv1d(deep, width, 1)
        self.spec_up = nn.Conv1d(deep, width, 1)
        self.time_down = nn.Conv1d(width, deep, 1)
        self.spec_down = nn.Conv1d(width, deep, 1)
        self.transformer = CrossTransformer(width, heads, layers)
        self.deep_bins = bins // multiple
        self.deep_steps = self.padded // multiple
        self.frames = frames
        if not embed_in_forward:
            self.register_buffer("time_code", sine_table_1d(self.deep_steps, width), persistent=True)
            self.register_buffer("spec_code", sine_table_2d(self.deep_bins, frames, width), persistent=True)

    def forward(self, mix, spec):
        # Each branch works on its input standardised by its own mean and spread.
        time_mean = mix.mean(dim=(1, 2), keepdim=True)
        time_std = mix.std(dim=(1, 2), keepdim=True)
        spec_mean = spec.mean(dim=(1, 2, 3), keepdim=True)
        spec_std = spec.std(dim=(1, 2, 3), keepdim=True)
        x = (mix - time_mean) / (1e-5 + time_std)
        x = F.pad(x, (0, self.padded - self.length))
        z = (spec - spec_mean) / (1e-5 + spec_std)
        time_skips, spec_skips = [], []
        for level in self.time_enc:
            x = level(x)
            time_skips.append(x)
        for level in self.spec_enc:
            z = level(z)
            spec_skips.append(z)

        b, c, f, t = z.shape
        if self.embed_in_forward:
            time_code = sine_table_1d(x.shape[-1], self.width)
            spec_code = sine_table_2d(f, t, self.width)
        else:
            time_code, spec_code = self.time_code, self.spec_code
        xt = self.time_up(x) + time_code.unsqueeze(0)
        zt = self.spec_up(z.reshape(b, c, f * t)) + spec_code.reshape(1, self.width, f * t)
        xt, zt = self.transformer(xt.transpose(1, 2), zt.transpose(1, 2))
        x = self.time_down(xt.transpose(1, 2))
        z = self.spec_down(zt.transpose(1, 2)).reshape(b, c, f, t)

        for level, skip in zip(self.time_dec, reversed(time_skips)):
            x = level(x, skip)
        for level, skip in zip(self.spec_dec, reversed(spec_skips)):
            z = level(z, skip)
        time_out = x[:, :, : self.length].reshape(1, SOURCES, 2, self.length) * time_std.unsqueeze(1) + time_mean.unsqueeze(1)
        spec_out = z.reshape(1, SOURCES, 4, f * STRIDE**LEVELS, t) * spec_std.unsqueeze(1) + spec_mean.unsqueeze(1)
        return spec_out, time_out


def build(size, form):
    embed_in_forward, _ = FORMS[form]
    torch.manual_seed(SEED)
    model = Separator(**SIZES[size], embed_in_forward=embed_in_forward)
    model.eval()
    return model


def inputs_for(size, seed):
    s = SIZES[size]
    g = torch.Generator().manual_seed(seed)
    t = torch.arange(s["length"], dtype=torch.float32)
    mix = 0.3 * torch.randn(1, 2, s["length"], generator=g) + 0.2 * torch.sin(t * 0.05)
    spec = torch.randn(1, 4, s["bins"], s["frames"], generator=g)
    return mix, spec


def export(model, size, form, path):
    _, opset = FORMS[form]
    mix, spec = inputs_for(size, 1)
    # Gradients stay on: the fused attention kernel that eval mode picks otherwise has no ONNX form.
    torch.onnx.export(
        model,
        (mix, spec),
        path,
        input_names=["mix", "spec"],
        output_names=["spec_out", "time_out"],
        opset_version=opset,
        do_constant_folding=form != "forward",
    )


def write_f32(path, tensor):
    with open(path, "wb") as f:
        f.write(tensor.detach().contiguous().numpy().astype("<f4").tobytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", choices=SIZES, default="small")
    parser.add_argument("--form", choices=FORMS, default="straight")
    parser.add_argument("--all-forms", action="store_true")
    parser.add_argument("--out", help="model path (one form)")
    parser.add_argument("--out-dir", help="folder for separator_<size>_<form>.onnx")
    parser.add_argument("--reference", action="store_true", help="also write inputs and torch's outputs")
    parser.add_argument(
        "--double-reference", action="store_true", help="also write the float64 network's outputs (see above)"
    )
    parser.add_argument("--threads", type=int, default=2)
    args = parser.parse_args()
    torch.set_num_threads(args.threads)
    forms = list(FORMS) if args.all_forms else [args.form]
    for form in forms:
        if args.out and len(forms) == 1:
            path = args.out
        else:
            path = os.path.join(args.out_dir or ".", f"separator_{args.size}_{form}.onnx")
        model = build(args.size, form)
        export(model, args.size, form, path)
        params = sum(p.numel() for p in model.parameters())
        print(f"{path}: {params} parameters, {os.path.getsize(path)} bytes", file=sys.stderr)
        if args.reference:
            stem = os.path.splitext(path)[0]
            mix, spec = inputs_for(args.size, 2)
            # The same (unfused) attention path as the export traced.
            spec_out, time_out = model(mix, spec)
            for name, tensor in (("mix", mix), ("spec", spec), ("spec_out", spec_out), ("time_out", time_out)):
                write_f32(f"{stem}_{name}.f32", tensor)
        if args.double_reference:
            stem = os.path.splitext(path)[0] + "_f64"
            mix, spec = inputs_for(args.size, 2)
            with torch.no_grad():
                spec_out, time_out = model.double()(mix.double(), spec.double())
            for name, tensor in (("mix", mix), ("spec", spec), ("spec_out", spec_out), ("time_out", time_out)):
                write_f32(f"{stem}_{name}.f32", tensor.float())


if __name__ == "__main__":
    main()
