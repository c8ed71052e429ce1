#!/usr/bin/env python3
"""Writes tiny random-weight speech models in the layouts the model hub serves
(config.json + model.safetensors in the MLX module trees; PLDA as .npz), a
speech clip made with flite, and reference outputs computed here with NumPy in
float64, written independently of the C++ code (PyTorch's NCHW layouts,
NeMo's relative shift by padding and reshaping, librosa's filterbank ramps).

Usage: make_speech_models.py OUTPUT_DIR
"""
import json
import os
import subprocess
import sys
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_models import Stored, quantize, store_float, write_safetensors  # noqa: E402

RNG = np.random.default_rng(20261218)


def randn(*shape, std=0.3):
    return (RNG.standard_normal(shape) * std).astype(np.float32)


def f32(a):
    return np.asarray(a, dtype=np.float32).astype(np.float64)


class Weights:
    """Tensors as written (F32) and their float64 values."""

    def __init__(self):
        self.tensors = {}

    def add(self, name, a):
        a = np.asarray(a, dtype=np.float32)
        self.tensors[name] = Stored(a, "F32")
        return a.astype(np.float64)

    def linear(self, module, a, bits=0):
        """A linear layer's weight, MLX-quantised (group 64, f16 scales) when bits is set."""
        if not bits:
            return self.add(module + ".weight", a)
        parts, value = quantize(np.asarray(a, dtype=np.float32), bits, "F16")
        for key, stored in parts.items():
            self.tensors[module + "." + key] = stored
        return value

    def half(self, name, a):
        stored, value = store_float(a, "F16")
        self.tensors[name] = stored
        return value

    def write(self, path):
        write_safetensors(path, self.tensors)


def write_reference(folder, **arrays):
    tensors = {}
    for name, a in arrays.items():
        a = np.asarray(a)
        if a.dtype.kind in "iu":
            tensors[name] = Stored(a.astype(np.int32), "I32")
        else:
            tensors[name] = Stored(a.astype(np.float32), "F32")
    write_safetensors(os.path.join(folder, "reference.safetensors"), tensors)


# ---------------------------------------------------------------- audio

def speech_clip(out):
    """A spoken sentence from flite (16 kHz voice), as float64 in [-1, 1]."""
    path = os.path.join(out, "speech.wav")
    subprocess.run(["flite", "-voice", "slt", "-t",
                    "Hello there. This is a short test of the speech front end, spoken by a machine.",
                    "-o", path], check=True)
    with wave.open(path, "rb") as w:
        assert w.getframerate() == 16000 and w.getnchannels() == 1 and w.getsampwidth() == 2
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return pcm.astype(np.float64) / 32768.0


def slaney_filters(sr, n_fft, n_mels):
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0

    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        return np.where(f >= min_log_hz, min_log_mel + np.log(np.maximum(f, 1e-10) / min_log_hz) / logstep, f / f_sp)

    def mel_to_hz(m):
        return np.where(m >= min_log_mel, min_log_hz * np.exp(logstep * (m - min_log_mel)), f_sp * m)

    fftfreqs = np.linspace(0, sr / 2, 1 + n_fft // 2)
    mel_f = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sr / 2.0), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = mel_f[:, None] - fftfreqs[None, :]
    weights = np.zeros((n_mels, len(fftfreqs)))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_f[2:n_mels + 2] - mel_f[:n_mels]))[:, None]
    return weights


def nemo_mel(x, n_mels=128):
    x = np.concatenate([x[:1], x[1:] - 0.97 * x[:-1]])
    window = np.zeros(512)
    window[56:456] = np.hanning(400)
    padded = np.pad(x, 256)
    count = 1 + (len(padded) - 512) // 160
    frames = np.stack([padded[i * 160:i * 160 + 512] * window for i in range(count)])
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    logmel = np.log(power @ slaney_filters(16000, 512, n_mels).T + 2.0 ** -24)
    valid = len(x) // 160
    logmel = logmel[:valid]
    mean = logmel.mean(axis=0)
    std = np.sqrt(((logmel - mean) ** 2).sum(axis=0) / (valid - 1)) + 1e-5
    return (logmel - mean) / std


def kaldi_fbank(wav, bins=80):
    x = wav * 32768.0
    count = 1 + (len(x) - 400) // 160
    frames = np.stack([x[i * 160:i * 160 + 400] for i in range(count)])
    frames = frames - frames.mean(axis=1, keepdims=True)
    previous = np.concatenate([frames[:, :1], frames[:, :-1]], axis=1)
    frames = (frames - 0.97 * previous) * np.hamming(400)
    frames = np.pad(frames, ((0, 0), (0, 112)))
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2

    def mel(f):
        return 1127.0 * np.log(1.0 + f / 700.0)

    low, high = mel(20.0), mel(8000.0)
    delta = (high - low) / (bins + 1)
    fft_mel = mel(31.25 * np.arange(256))
    banks = np.zeros((bins, 257))
    for b in range(bins):
        left, centre, right = low + b * delta, low + (b + 1) * delta, low + (b + 2) * delta
        up = (fft_mel - left) / (centre - left)
        down = (right - fft_mel) / (right - centre)
        banks[b, :256] = np.maximum(0.0, np.minimum(up, down))
    feats = np.log(np.maximum(power @ banks.T, np.finfo(np.float32).eps))
    return feats - feats.mean(axis=0)


# ---------------------------------------------------------------- layers (PyTorch layouts)

def conv2d_nchw(x, w_oihw, b, stride, pad, groups=1):
    c, h, wd = x.shape
    o, cin, kh, kw = w_oihw.shape
    xp = np.pad(x, ((0, 0), (pad, pad), (pad, pad)))
    ho, wo = (h + 2 * pad - kh) // stride + 1, (wd + 2 * pad - kw) // stride + 1
    out = np.zeros((o, ho, wo))
    for i in range(kh):
        for j in range(kw):
            patch = xp[:, i:i + stride * ho:stride, j:j + stride * wo:stride]
            if groups == 1:
                out += np.einsum("oc,chw->ohw", w_oihw[:, :, i, j], patch)
            else:
                out += w_oihw[:, 0, i, j][:, None, None] * patch
    if b is not None:
        out += b[:, None, None]
    return out


def conv1d_nct(x, w_oik, b, stride=1, pad=0):
    c, t = x.shape
    o, cin, k = w_oik.shape
    xp = np.pad(x, ((0, 0), (pad, pad)))
    to = (t + 2 * pad - k) // stride + 1
    out = np.zeros((o, to))
    for i in range(k):
        out += w_oik[:, :, i] @ xp[:, i:i + stride * to:stride]
    if b is not None:
        out += b[:, None]
    return out


def layer_norm(x, g, b, eps=1e-5):
    m = x.mean(-1, keepdims=True)
    v = ((x - m) ** 2).mean(-1, keepdims=True)
    return (x - m) / np.sqrt(v + eps) * g + b


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def silu(x):
    return x * sigmoid(x)


def softmax(x, axis=-1):
    e = np.exp(x - x.max(axis=axis, keepdims=True))
    return e / e.sum(axis=axis, keepdims=True)


def lstm_layer(x, wx, wh, bias, reverse=False):
    hidden = wh.shape[1]
    h = np.zeros(hidden)
    c = np.zeros(hidden)
    out = np.zeros((len(x), hidden))
    order = range(len(x) - 1, -1, -1) if reverse else range(len(x))
    for t in order:
        gates = wx @ x[t] + wh @ h + bias
        i, f, g, o = np.split(gates, 4)
        c = sigmoid(f) * c + sigmoid(i) * np.tanh(g)
        h = sigmoid(o) * np.tanh(c)
        out[t] = h
    return out


# ---------------------------------------------------------------- recogniser

def parakeet_config(vocabulary, d_model, heads, layers, channels, pred, joint):
    return {
        "target": "nemo.collections.asr.models.rnnt_bpe_models.EncDecRNNTBPEModel",
        "preprocessor": {"sample_rate": 16000, "normalize": "per_feature", "window_size": 0.025,
                         "window_stride": 0.01, "window": "hann", "features": 128, "n_fft": 512,
                         "log": True, "frame_splicing": 1, "dither": 1e-05, "pad_to": 0, "pad_value": 0.0},
        "encoder": {"feat_in": 128, "n_layers": layers, "d_model": d_model, "n_heads": heads,
                    "ff_expansion_factor": 4, "subsampling_factor": 8, "self_attention_model": "rel_pos",
                    "subsampling": "dw_striding", "conv_kernel_size": 9, "subsampling_conv_channels": channels,
                    "pos_emb_max_len": 5000, "causal_downsampling": False, "use_bias": False, "xscaling": False},
        "decoder": {"blank_as_pad": True, "vocab_size": len(vocabulary),
                    "prednet": {"pred_hidden": pred, "pred_rnn_layers": 2}},
        "joint": {"num_classes": len(vocabulary), "vocabulary": vocabulary,
                  "jointnet": {"joint_hidden": joint, "activation": "relu", "encoder_hidden": d_model,
                               "pred_hidden": pred}, "num_extra_outputs": 5},
        "decoding": {"strategy": "greedy_batch", "model_type": "tdt", "durations": [0, 1, 2, 3, 4],
                     "greedy": {"max_symbols": 10}},
        "model_defaults": {"enc_hidden": d_model, "pred_hidden": pred, "joint_hidden": joint,
                           "tdt_durations": [0, 1, 2, 3, 4]},
    }


def make_parakeet_weights(cfg, bits=0):
    enc = cfg["encoder"]
    d, ch, heads = enc["d_model"], enc["subsampling_conv_channels"], enc["n_heads"]
    ff, k = 4 * d, enc["conv_kernel_size"]
    vocab = cfg["joint"]["num_classes"]
    pred, joint = cfg["decoder"]["prednet"]["pred_hidden"], cfg["joint"]["jointnet"]["joint_hidden"]
    w = Weights()
    v = {}
    p = "encoder.pre_encode."
    v[p + "conv.0.weight"] = w.add(p + "conv.0.weight", randn(ch, 3, 3, 1, std=0.5))
    v[p + "conv.0.bias"] = w.add(p + "conv.0.bias", randn(ch, std=0.1))
    for dw, pw in ((2, 3), (5, 6)):
        v[p + f"conv.{dw}.weight"] = w.add(p + f"conv.{dw}.weight", randn(ch, 3, 3, 1, std=0.4))
        v[p + f"conv.{dw}.bias"] = w.add(p + f"conv.{dw}.bias", randn(ch, std=0.1))
        v[p + f"conv.{pw}.weight"] = w.add(p + f"conv.{pw}.weight", randn(ch, 1, 1, ch, std=0.4))
        v[p + f"conv.{pw}.bias"] = w.add(p + f"conv.{pw}.bias", randn(ch, std=0.1))
    v[p + "out.weight"] = w.add(p + "out.weight", randn(d, ch * 16, std=0.1))
    v[p + "out.bias"] = w.add(p + "out.bias", randn(d, std=0.1))
    for i in range(enc["n_layers"]):
        q = f"encoder.layers.{i}."
        for norm in ("norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"):
            v[q + norm + ".weight"] = w.add(q + norm + ".weight", 1.0 + randn(d, std=0.1))
            v[q + norm + ".bias"] = w.add(q + norm + ".bias", randn(d, std=0.1))
        for f in ("feed_forward1", "feed_forward2"):
            v[q + f + ".linear1.weight"] = w.linear(q + f + ".linear1", randn(ff, d, std=d ** -0.5), bits)
            v[q + f + ".linear2.weight"] = w.linear(q + f + ".linear2", randn(d, ff, std=ff ** -0.5), bits)
        for name in ("linear_q", "linear_k", "linear_v", "linear_out", "linear_pos"):
            v[q + "self_attn." + name + ".weight"] = w.linear(q + "self_attn." + name,
                                                              randn(d, d, std=d ** -0.5), bits)
        for name in ("pos_bias_u", "pos_bias_v"):
            v[q + "self_attn." + name] = w.add(q + "self_attn." + name, randn(heads, d // heads, std=0.2))
        v[q + "conv.pointwise_conv1.weight"] = w.add(q + "conv.pointwise_conv1.weight",
                                                     randn(2 * d, 1, d, std=d ** -0.5))
        v[q + "conv.depthwise_conv.weight"] = w.add(q + "conv.depthwise_conv.weight", randn(d, k, 1, std=0.3))
        v[q + "conv.pointwise_conv2.weight"] = w.add(q + "conv.pointwise_conv2.weight",
                                                     randn(d, 1, d, std=d ** -0.5))
        v[q + "conv.batch_norm.weight"] = w.add(q + "conv.batch_norm.weight", 1.0 + randn(d, std=0.1))
        v[q + "conv.batch_norm.bias"] = w.add(q + "conv.batch_norm.bias", randn(d, std=0.1))
        v[q + "conv.batch_norm.running_mean"] = w.add(q + "conv.batch_norm.running_mean", randn(d, std=0.1))
        v[q + "conv.batch_norm.running_var"] = w.add(q + "conv.batch_norm.running_var",
                                                     0.5 + RNG.random(d).astype(np.float32))
    embed = randn(vocab + 1, pred, std=1.0)
    embed[vocab] = 0.0  # the blank is the padding row
    v["decoder.prediction.embed.weight"] = w.add("decoder.prediction.embed.weight", embed)
    for layer in range(2):
        q = f"decoder.prediction.dec_rnn.lstm.{layer}."
        store = w.half if bits else w.add  # quantised builds keep the LSTM in f16
        v[q + "Wx"] = store(q + "Wx", randn(4 * pred, pred, std=0.4))
        v[q + "Wh"] = store(q + "Wh", randn(4 * pred, pred, std=0.4))
        v[q + "bias"] = w.add(q + "bias", randn(4 * pred, std=0.2))
    v["joint.enc.weight"] = w.add("joint.enc.weight", randn(joint, d, std=0.5))
    v["joint.enc.bias"] = w.add("joint.enc.bias", randn(joint, std=0.1))
    v["joint.pred.weight"] = w.add("joint.pred.weight", randn(joint, pred, std=0.5))
    v["joint.pred.bias"] = w.add("joint.pred.bias", randn(joint, std=0.1))
    out_bias = randn(vocab + 1 + 5, std=0.1)
    out_bias[vocab] += 6.0  # blank often enough for a readable decode
    out_bias[vocab + 1] += 1.5  # and some tokens that keep the frame
    v["joint.joint_net.2.weight"] = w.add("joint.joint_net.2.weight", randn(vocab + 1 + 5, joint, std=0.25))
    v["joint.joint_net.2.bias"] = w.add("joint.joint_net.2.bias", out_bias)
    return w, v


def rel_shift(x):
    h, t, p = x.shape
    x = np.pad(x, ((0, 0), (0, 0), (1, 0)))
    x = x.reshape(h, p + 1, t)[:, 1:].reshape(h, t, p)
    return x


def parakeet_encoder(cfg, v, feats):
    enc = cfg["encoder"]
    d, heads = enc["d_model"], enc["n_heads"]
    hw = d // heads
    p = "encoder.pre_encode."
    x = feats[None]  # [1, time, features]
    ohwi = lambda name: v[p + name + ".weight"].transpose(0, 3, 1, 2)  # noqa: E731
    x = np.maximum(conv2d_nchw(x, ohwi("conv.0"), v[p + "conv.0.bias"], 2, 1), 0)
    for dw, pw in ((2, 3), (5, 6)):
        x = conv2d_nchw(x, ohwi(f"conv.{dw}"), v[p + f"conv.{dw}.bias"], 2, 1, groups=x.shape[0])
        x = np.maximum(conv2d_nchw(x, ohwi(f"conv.{pw}"), v[p + f"conv.{pw}.bias"], 1, 0), 0)
    c, t, f = x.shape
    x = x.transpose(1, 0, 2).reshape(t, c * f) @ v[p + "out.weight"].T + v[p + "out.bias"]
    length = t
    pos = np.arange(length - 1, -length, -1, dtype=np.float64)
    div = np.exp(np.arange(0, d, 2) * -(np.log(10000.0) / d))
    pe = np.zeros((len(pos), d))
    pe[:, 0::2] = np.sin(pos[:, None] * div)
    pe[:, 1::2] = np.cos(pos[:, None] * div)
    for i in range(enc["n_layers"]):
        q = f"encoder.layers.{i}."
        ln = lambda name, a: layer_norm(a, v[q + name + ".weight"], v[q + name + ".bias"])  # noqa: E731

        def ffn(name, a):
            return silu(a @ v[q + name + ".linear1.weight"].T) @ v[q + name + ".linear2.weight"].T

        x = x + 0.5 * ffn("feed_forward1", ln("norm_feed_forward1", x))
        a = ln("norm_self_att", x)
        W = lambda name: v[q + "self_attn." + name + ".weight"]  # noqa: E731
        qq = (a @ W("linear_q").T).reshape(length, heads, hw)
        kk = (a @ W("linear_k").T).reshape(length, heads, hw).transpose(1, 0, 2)
        vv = (a @ W("linear_v").T).reshape(length, heads, hw).transpose(1, 0, 2)
        pp = (pe @ W("linear_pos").T).reshape(len(pos), heads, hw).transpose(1, 0, 2)
        qu = (qq + v[q + "self_attn.pos_bias_u"]).transpose(1, 0, 2)
        qv = (qq + v[q + "self_attn.pos_bias_v"]).transpose(1, 0, 2)
        ac = qu @ kk.transpose(0, 2, 1)
        bd = rel_shift(qv @ pp.transpose(0, 2, 1))[:, :, :length]
        attn = softmax((ac + bd) / np.sqrt(hw))
        ctx = (attn @ vv).transpose(1, 0, 2).reshape(length, d)
        x = x + ctx @ W("linear_out").T
        a = ln("norm_conv", x).T  # [channels, time]
        a = conv1d_nct(a, v[q + "conv.pointwise_conv1.weight"].transpose(0, 2, 1), None)
        a = a[:d] * sigmoid(a[d:])
        dw = v[q + "conv.depthwise_conv.weight"][:, :, 0]
        k = dw.shape[1]
        ap = np.pad(a, ((0, 0), (k // 2, k // 2)))
        a = sum(dw[:, j:j + 1] * ap[:, j:j + length] for j in range(k))
        bn = lambda n: v[q + "conv.batch_norm." + n][:, None]  # noqa: E731
        a = (a - bn("running_mean")) / np.sqrt(bn("running_var") + 1e-5) * bn("weight") + bn("bias")
        a = conv1d_nct(silu(a), v[q + "conv.pointwise_conv2.weight"].transpose(0, 2, 1), None)
        x = x + a.T
        x = x + 0.5 * ffn("feed_forward2", ln("norm_feed_forward2", x))
        x = ln("norm_out", x)
    return x


def parakeet_predict(v, tokens):
    pred = v["decoder.prediction.embed.weight"].shape[1]
    state = [(np.zeros(pred), np.zeros(pred)) for _ in range(2)]

    def step(inp):
        for layer in range(2):
            q = f"decoder.prediction.dec_rnn.lstm.{layer}."
            h, c = state[layer]
            gates = v[q + "Wx"] @ inp + v[q + "Wh"] @ h + v[q + "bias"]
            i, f, g, o = np.split(gates, 4)
            c = sigmoid(f) * c + sigmoid(i) * np.tanh(g)
            h = sigmoid(o) * np.tanh(c)
            state[layer] = (h, c)
            inp = h
        return inp

    out = step(np.zeros(pred))
    for token in tokens:
        out = step(v["decoder.prediction.embed.weight"][token])
    return out


def parakeet_joint(v, encoded, prediction):
    e = encoded @ v["joint.enc.weight"].T + v["joint.enc.bias"]
    p = prediction @ v["joint.pred.weight"].T + v["joint.pred.bias"]
    return np.maximum(e + p, 0) @ v["joint.joint_net.2.weight"].T + v["joint.joint_net.2.bias"]


def parakeet_greedy(v, encoded, vocab, durations=(0, 1, 2, 3, 4), max_symbols=10):
    tokens, frames, lengths = [], [], []
    t, here = 0, 0
    while t < len(encoded):
        logits = parakeet_joint(v, encoded[t:t + 1], parakeet_predict(v, tokens))[0]
        token = int(np.argmax(logits[:vocab + 1]))
        duration = durations[int(np.argmax(logits[vocab + 1:]))]
        if token != vocab:
            tokens.append(token)
            frames.append(t)
            lengths.append(duration)
        elif duration == 0:
            duration = 1
        if duration > 0:
            t += duration
            here = 0
        else:
            here += 1
            if here >= max_symbols:
                t += 1
                here = 0
    return np.array(tokens), np.array(frames), np.array(lengths)


def make_parakeet(out, clip, name="parakeet-tdt-tiny", d_model=32, bits=0):
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    vocabulary = ["<unk>"] + ["\u2581" + w for w in ("the", "a", "speech", "test", "hello", "machine", "short")] + \
        [s for s in ("s", "ed", "ing", "er", ".", ",", "?", "o", "n", "t")] + \
        ["\u2581" + c for c in "abcdefghijklmnopqrstuvw"]
    cfg = parakeet_config(vocabulary, d_model=d_model, heads=4, layers=2, channels=8, pred=16, joint=24)
    if bits:
        cfg["quantization"] = {"group_size": 64, "bits": bits}
    w, v = make_parakeet_weights(cfg, bits)
    w.write(os.path.join(folder, "model.safetensors"))
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump(cfg, f, ensure_ascii=False, indent=1)
    audio = f32(clip)
    feats = nemo_mel(audio)
    encoded = parakeet_encoder(cfg, v, f32(feats))
    prefix = [5, 12, 3]
    prediction = parakeet_predict(v, prefix)
    joint = parakeet_joint(v, encoded, prediction)
    ids, frames, durations = parakeet_greedy(v, encoded, len(vocabulary))
    write_reference(folder, audio=audio, features=feats, encoded=encoded, prefix=np.array(prefix),
                    prediction=prediction, joint=joint, greedy_ids=ids, greedy_frames=frames,
                    greedy_durations=durations)


# ---------------------------------------------------------------- diarization

POWERSET = [(), (0,), (1,), (2,), (0, 1), (0, 2), (1, 2)]


def instance_norm(x, g, b, eps=1e-5):
    """x: [channels, time]."""
    m = x.mean(axis=1, keepdims=True)
    v = ((x - m) ** 2).mean(axis=1, keepdims=True)
    return (x - m) / np.sqrt(v + eps) * g[:, None] + b[:, None]


def leaky(x):
    return np.where(x < 0, 0.01 * x, x)


def max_pool(x, k=3):
    c, t = x.shape
    t //= k
    return x[:, :t * k].reshape(c, t, k).max(axis=2)


def make_segmentation(out, clip):
    folder = os.path.join(out, "segmentation-tiny")
    os.makedirs(folder, exist_ok=True)
    filters, channels, hidden, layers, linear = 8, 6, 8, 2, 12
    w = Weights()
    v = {}
    v["sincnet.wav_norm.weight"] = w.add("sincnet.wav_norm.weight", [1.3])
    v["sincnet.wav_norm.bias"] = w.add("sincnet.wav_norm.bias", [0.05])
    v["sincnet.conv.0.weight"] = w.add("sincnet.conv.0.weight", randn(filters, 251, 1, std=0.1))
    v["sincnet.conv.1.weight"] = w.add("sincnet.conv.1.weight", randn(channels, 5, filters, std=0.3))
    v["sincnet.conv.1.bias"] = w.add("sincnet.conv.1.bias", randn(channels, std=0.1))
    v["sincnet.conv.2.weight"] = w.add("sincnet.conv.2.weight", randn(channels, 5, channels, std=0.3))
    v["sincnet.conv.2.bias"] = w.add("sincnet.conv.2.bias", randn(channels, std=0.1))
    for i, c in enumerate((filters, channels, channels)):
        v[f"sincnet.norm.{i}.weight"] = w.add(f"sincnet.norm.{i}.weight", 1.0 + randn(c, std=0.1))
        v[f"sincnet.norm.{i}.bias"] = w.add(f"sincnet.norm.{i}.bias", randn(c, std=0.1))
    size = channels
    for layer in range(layers):
        for direction in ("fwd", "bwd"):
            q = f"lstm_{direction}.layers.{layer}."
            v[q + "Wx"] = w.add(q + "Wx", randn(4 * hidden, size, std=0.4))
            v[q + "Wh"] = w.add(q + "Wh", randn(4 * hidden, hidden, std=0.4))
            v[q + "bias"] = w.add(q + "bias", randn(4 * hidden, std=0.2))
        size = 2 * hidden
    v["linear.0.weight"] = w.add("linear.0.weight", randn(linear, size, std=0.5))
    v["linear.0.bias"] = w.add("linear.0.bias", randn(linear, std=0.1))
    v["linear.1.weight"] = w.add("linear.1.weight", randn(linear, linear, std=0.5))
    v["linear.1.bias"] = w.add("linear.1.bias", randn(linear, std=0.1))
    v["classifier.weight"] = w.add("classifier.weight", randn(7, linear, std=1.5))
    # Mostly one speaker at a time, so that the pipeline has turns to find.
    v["classifier.bias"] = w.add("classifier.bias", [0.5, 1.0, 1.0, 0.2, -0.5, -1.0, -1.0])
    w.write(os.path.join(folder, "model.safetensors"))
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump({"model_type": "pyannote-segmentation", "sample_rate": 16000, "num_classes": 7,
                   "max_speakers_per_chunk": 3, "max_speakers_per_frame": 2}, f)

    chunk = np.zeros(160000)
    chunk[:min(len(clip), 160000)] = clip[:160000]
    x = instance_norm(chunk[None], v["sincnet.wav_norm.weight"], v["sincnet.wav_norm.bias"])
    x = np.abs(conv1d_nct(x, v["sincnet.conv.0.weight"].transpose(0, 2, 1), None, stride=10))
    x = leaky(instance_norm(max_pool(x), v["sincnet.norm.0.weight"], v["sincnet.norm.0.bias"]))
    for i in (1, 2):
        x = conv1d_nct(x, v[f"sincnet.conv.{i}.weight"].transpose(0, 2, 1), v[f"sincnet.conv.{i}.bias"])
        x = leaky(instance_norm(max_pool(x), v[f"sincnet.norm.{i}.weight"], v[f"sincnet.norm.{i}.bias"]))
    x = x.T  # [frames, channels]
    for layer in range(layers):
        f = lstm_layer(x, v[f"lstm_fwd.layers.{layer}.Wx"], v[f"lstm_fwd.layers.{layer}.Wh"],
                       v[f"lstm_fwd.layers.{layer}.bias"])
        b = lstm_layer(x, v[f"lstm_bwd.layers.{layer}.Wx"], v[f"lstm_bwd.layers.{layer}.Wh"],
                       v[f"lstm_bwd.layers.{layer}.bias"], reverse=True)
        x = np.concatenate([f, b], axis=1)
    for i in (0, 1):
        x = leaky(x @ v[f"linear.{i}.weight"].T + v[f"linear.{i}.bias"])
    logits = x @ v["classifier.weight"].T + v["classifier.bias"]
    top = logits.max(axis=1, keepdims=True)
    log_probs = logits - top - np.log(np.exp(logits - top).sum(axis=1, keepdims=True))
    write_reference(folder, chunk=chunk, log_probabilities=log_probs)


def resnet_reference(v, blocks, fbank, weights=None):
    x = fbank.T[None]  # [1, frequency, time]
    ohwi = lambda name: v[name + ".weight"].transpose(0, 3, 1, 2)  # noqa: E731
    x = np.maximum(conv2d_nchw(x, ohwi("conv1"), v["conv1.bias"], 1, 1), 0)
    for stage, count in enumerate(blocks, start=1):
        for b in range(count):
            p = f"layer{stage}.{b}."
            stride = 2 if (stage > 1 and b == 0) else 1
            y = np.maximum(conv2d_nchw(x, ohwi(p + "conv1"), v[p + "conv1.bias"], stride, 1), 0)
            y = conv2d_nchw(y, ohwi(p + "conv2"), v[p + "conv2.bias"], 1, 1)
            if (p + "shortcut.weight") in v:
                x = conv2d_nchw(x, ohwi(p + "shortcut"), v[p + "shortcut.bias"], stride, 0)
            x = np.maximum(y + x, 0)
    c, f, t = x.shape
    seq = x.reshape(c * f, t)
    if weights is None:
        w = np.ones(t)
    else:
        w = weights[(np.arange(t) * len(weights)) // t]
    v1 = w.sum() + 1e-8
    mean = (seq * w).sum(axis=1) / v1
    v2 = (w ** 2).sum()
    var = (((seq - mean[:, None]) ** 2) * w).sum(axis=1) / (v1 - v2 / v1 + 1e-8)
    stats = np.concatenate([mean, np.sqrt(var)])
    return stats @ v["embedding.weight"].T + v["embedding.bias"]


def make_embedding(out, clip):
    folder = os.path.join(out, "embedding-tiny")
    os.makedirs(folder, exist_ok=True)
    channels, blocks, dim = (4, 8, 8, 16), (2, 1, 1, 1), 16
    w = Weights()
    v = {}

    def conv(name, o, k, i, std):
        v[name + ".weight"] = w.add(name + ".weight", randn(o, k, k, i, std=std))
        v[name + ".bias"] = w.add(name + ".bias", randn(o, std=0.05))

    conv("conv1", channels[0], 3, 1, 0.3)
    size = channels[0]
    for stage, (c, count) in enumerate(zip(channels, blocks), start=1):
        for b in range(count):
            p = f"layer{stage}.{b}."
            conv(p + "conv1", c, 3, size, (9 * size) ** -0.5)
            conv(p + "conv2", c, 3, c, (9 * c) ** -0.5)
            if b == 0 and (stage > 1 or size != c):
                conv(p + "shortcut", c, 1, size, size ** -0.5)
            size = c
    v["embedding.weight"] = w.add("embedding.weight", randn(dim, 2 * size * 10, std=(2 * size * 10) ** -0.5))
    v["embedding.bias"] = w.add("embedding.bias", randn(dim, std=0.05))
    w.write(os.path.join(folder, "model.safetensors"))
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump({"model_type": "wespeaker-resnet34", "embedding_dim": dim, "sample_rate": 16000,
                   "n_mels": 80}, f)

    chunk = np.zeros(160000)
    chunk[:min(len(clip), 160000)] = clip[:160000]
    fbank = kaldi_fbank(f32(chunk))
    mask = np.zeros(589)
    mask[40:300] = 1.0
    write_reference(folder, chunk=chunk, embedding=resnet_reference(v, blocks, fbank),
                    mask=mask, masked_embedding=resnet_reference(v, blocks, fbank, mask))
    return dim


def generalised_eigh(a, b):
    """Eigenpairs of a·v = λ·b·v (b positive definite), vᵀ·b·v = 1, ascending."""
    l = np.linalg.cholesky(b)
    li = np.linalg.inv(l)
    values, u = np.linalg.eigh(li @ a @ li.T)
    return values, li.T @ u


def l2(x):
    return x / np.linalg.norm(x, axis=-1, keepdims=True)


def agglomerate(points, threshold):
    clusters = [[i] for i in range(len(points))]
    while len(clusters) > 1:
        centres = [points[c].mean(axis=0) for c in clusters]
        best = None
        for i in range(len(clusters)):
            for j in range(i + 1, len(clusters)):
                d = np.linalg.norm(centres[i] - centres[j])
                if best is None or d < best[0]:
                    best = (d, i, j)
        if best[0] > threshold:
            break
        _, i, j = best
        clusters[i] = clusters[i] + clusters[j]
        del clusters[j]
    labels = np.zeros(len(points), dtype=int)
    order = sorted(clusters, key=min)
    for k, members in enumerate(order):
        labels[members] = k
    return labels


def vbx(x, phi, gamma, fa, fb, iterations, epsilon):
    n, d = x.shape
    pi = np.ones(gamma.shape[1]) / gamma.shape[1]
    g = -0.5 * (np.sum(x ** 2, axis=1, keepdims=True) + d * np.log(2 * np.pi))
    rho = x * np.sqrt(phi)
    elbos = []
    for ii in range(iterations):
        inv_l = 1.0 / (1 + fa / fb * gamma.sum(axis=0, keepdims=True).T * phi)
        alpha = fa / fb * inv_l * gamma.T.dot(rho)
        log_p = fa * (rho.dot(alpha.T) - 0.5 * (inv_l + alpha ** 2).dot(phi) + g)
        lpi = np.log(pi + 1e-8)
        top = (log_p + lpi).max(axis=1, keepdims=True)
        log_px = (top + np.log(np.exp(log_p + lpi - top).sum(axis=1, keepdims=True)))[:, 0]
        gamma = np.exp(log_p + lpi - log_px[:, None])
        pi = gamma.sum(axis=0)
        pi = pi / pi.sum()
        elbo = log_px.sum() + fb * 0.5 * np.sum(np.log(inv_l) - inv_l - alpha ** 2 + 1)
        elbos.append(elbo)
        if ii > 0 and elbo - elbos[-2] < epsilon:
            break
    return gamma, pi, np.array(elbos)


def make_plda(out, dim):
    folder = os.path.join(out, "plda-tiny", "plda")
    os.makedirs(folder, exist_ok=True)
    lda_dim = 8
    mean1 = RNG.standard_normal(dim) * 0.1
    mean2 = RNG.standard_normal(lda_dim) * 0.1
    lda = RNG.standard_normal((dim, lda_dim)) * 0.3
    mu = RNG.standard_normal(lda_dim) * 0.1
    tr = np.eye(lda_dim) + RNG.standard_normal((lda_dim, lda_dim)) * 0.2
    psi = 0.5 + RNG.random(lda_dim) * 4
    np.savez(os.path.join(folder, "xvec_transform.npz"), mean1=mean1, mean2=mean2, lda=lda)
    np.savez(os.path.join(folder, "plda.npz"), mu=mu, tr=tr, psi=psi)

    within = np.linalg.inv(tr.T @ tr)
    between = np.linalg.inv((tr.T / psi) @ tr)
    values, vectors = generalised_eigh(between, within)
    phi = values[::-1]
    basis = vectors.T[::-1]

    # Three voices: embeddings scattered around three directions.
    centres = RNG.standard_normal((3, dim))
    labels = np.repeat([0, 1, 2], [9, 8, 7])
    embeddings = centres[labels] + RNG.standard_normal((len(labels), dim)) * 0.15
    embeddings = f32(embeddings)
    x1 = np.sqrt(lda_dim) * l2((lda.T @ (np.sqrt(dim) * l2(embeddings - mean1)).T).T - mean2)
    features = (x1 - mu) @ basis.T
    normed = l2(embeddings)
    ahc = agglomerate(normed, 0.6)
    init = np.exp(7.0 * np.eye(ahc.max() + 1)[ahc])
    init /= init.sum(axis=1, keepdims=True)
    gamma, pi, elbo = vbx(features, phi, init, 0.07, 0.8, 20, 1e-4)
    write_reference(os.path.dirname(folder), embeddings=embeddings, features=features, phi=phi,
                    ahc_labels=ahc, init=init, gamma=gamma, pi=pi, elbo=elbo)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    clip = speech_clip(out)
    fbank = kaldi_fbank(f32(clip))
    write_reference_front_ends(out, clip, fbank)
    make_parakeet(out, clip)
    make_parakeet(out, clip, "parakeet-tdt-tiny-8bit", d_model=64, bits=8)
    make_segmentation(out, clip)
    dim = make_embedding(out, clip)
    make_plda(out, dim)


def write_reference_front_ends(out, clip, fbank):
    folder = os.path.join(out, "front-ends")
    os.makedirs(folder, exist_ok=True)
    audio = f32(clip)
    write_reference(folder, audio=audio, mel=nemo_mel(audio), fbank=fbank)


if __name__ == "__main__":
    main()
