#!/usr/bin/env python3
"""Writes tiny random-weight models in the layouts that the model hub serves
(config.json + safetensors; MLX affine 4/8-bit with packed uint32 codes,
scales and biases), and reference outputs computed here with NumPy in float64.

Usage: make_models.py OUTPUT_DIR

Every model folder gets a reference.safetensors with "tokens" (I32) and the
expected "logits" (decoders, every position) or "hidden" (encoders, last layer).
"""
import json
import os
import struct
import sys

import numpy as np

RNG = np.random.default_rng(20240611)


# ---------------------------------------------------------------- storage

def bf16_bits(a):
    bits = np.ascontiguousarray(a, dtype=np.float32).view(np.uint32).astype(np.uint64)
    rounded = (bits + 0x7FFF + ((bits >> 16) & 1)) >> 16
    return rounded.astype(np.uint16)


def bf16_value(bits):
    return (bits.astype(np.uint32) << 16).view(np.float32)


class Stored:
    """A tensor as written: raw array + safetensors dtype name."""

    def __init__(self, array, dtype):
        self.array = np.ascontiguousarray(array)
        self.dtype = dtype


def store_float(a, dtype):
    """Returns (Stored, the float64 value the file really holds)."""
    a = np.asarray(a, dtype=np.float32)
    if dtype == "F32":
        return Stored(a, "F32"), a.astype(np.float64)
    if dtype == "F16":
        h = a.astype(np.float16)
        return Stored(h, "F16"), h.astype(np.float64)
    if dtype == "BF16":
        b = bf16_bits(a)
        return Stored(b, "BF16"), bf16_value(b).astype(np.float64)
    raise ValueError(dtype)


def write_safetensors(path, tensors):
    header = {}
    blobs = []
    offset = 0
    for name in sorted(tensors):
        t = tensors[name]
        data = t.array.tobytes()
        header[name] = {"dtype": t.dtype, "shape": list(t.array.shape),
                        "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    header["__metadata__"] = {"format": "mlx" if any(n.endswith(".scales") for n in tensors) else "pt"}
    text = json.dumps(header).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for blob in blobs:
            f.write(blob)


def quantize(w, bits, scale_dtype):
    """MLX grouped affine quantisation, group size 64. Returns stored tensors and
    the dequantised float64 matrix."""
    out_dim, in_dim = w.shape
    groups = w.reshape(out_dim, in_dim // 64, 64).astype(np.float32)
    levels = 2 ** bits - 1
    low = groups.min(-1)
    high = groups.max(-1)
    scale = np.maximum((high - low) / levels, 1e-6)
    scale_stored, scale_value = store_float(scale, scale_dtype)
    bias_stored, bias_value = store_float(low, scale_dtype)
    codes = np.clip(np.rint((groups - bias_value[..., None]) / scale_value[..., None]), 0, levels).astype(np.uint32)
    per_word = 32 // bits
    codes = codes.reshape(out_dim, in_dim // per_word, per_word)
    packed = np.zeros(codes.shape[:2], dtype=np.uint32)
    for m in range(per_word):
        packed |= codes[..., m] << np.uint32(bits * m)
    value = (scale_value[..., None] * codes.reshape(out_dim, in_dim // 64, 64).astype(np.float64)
             + bias_value[..., None]).reshape(out_dim, in_dim)
    return {"weight": Stored(packed, "U32"), "scales": scale_stored, "biases": bias_stored}, value


class Writer:
    def __init__(self, weight_dtype="F32", bits=0, scale_dtype="F16"):
        self.tensors = {}
        self.values = {}
        self.weight_dtype = weight_dtype
        self.bits = bits
        self.scale_dtype = scale_dtype

    def vector(self, name, a, dtype=None):
        stored, value = store_float(a, dtype or ("F32" if self.bits else self.weight_dtype))
        self.tensors[name] = stored
        self.values[name] = value
        return value

    def matrix(self, module, a, quantize_it=True):
        if self.bits and quantize_it:
            parts, value = quantize(a, self.bits, self.scale_dtype)
            for key, stored in parts.items():
                self.tensors[module + "." + key] = stored
        else:
            stored, value = store_float(a, self.weight_dtype)
            self.tensors[module + ".weight"] = stored
        self.values[module + ".weight"] = value
        return value


def randn(*shape, std=0.08):
    return (RNG.standard_normal(shape) * std).astype(np.float32)


def write_reference(folder, **arrays):
    tensors = {}
    for name, a in arrays.items():
        if a.dtype.kind == "i":
            tensors[name] = Stored(a.astype(np.int32), "I32")
        else:
            tensors[name] = Stored(a.astype(np.float32), "F32")
    write_safetensors(os.path.join(folder, "reference.safetensors"), tensors)


# ---------------------------------------------------------------- decoder

def rms_norm(x, w, eps):
    return x / np.sqrt((x * x).mean(-1, keepdims=True) + eps) * w


def rope_frequencies(cfg):
    d = cfg["head_dim"]
    inv = 1.0 / cfg.get("rope_theta", 10000.0) ** (np.arange(0, d, 2, dtype=np.float64) / d)
    scaling = cfg.get("rope_scaling")
    if scaling and scaling.get("rope_type", scaling.get("type")) == "llama3":
        factor = scaling["factor"]
        low, high = scaling["low_freq_factor"], scaling["high_freq_factor"]
        old = scaling["original_max_position_embeddings"]
        wavelen = 2 * np.pi / inv
        smooth = (old / wavelen - low) / (high - low)
        smoothed = (1 - smooth) * inv / factor + smooth * inv
        inv = np.where(wavelen > old / low, inv / factor, np.where(wavelen < old / high, inv, smoothed))
    return inv


def rope(x, positions, inv):
    half = x.shape[-1] // 2
    angle = positions[:, None] * inv[None, :]
    cos = np.cos(angle)[:, None, :]
    sin = np.sin(angle)[:, None, :]
    a, b = x[..., :half], x[..., half:]
    return np.concatenate([a * cos - b * sin, b * cos + a * sin], axis=-1)


def decoder_reference(cfg, v, tokens):
    eps = cfg["rms_norm_eps"]
    nh, nkv, hd = cfg["num_attention_heads"], cfg["num_key_value_heads"], cfg["head_dim"]
    inv = rope_frequencies(cfg)
    T = len(tokens)
    pos = np.arange(T, dtype=np.float64)
    x = v["model.embed_tokens.weight"][tokens]
    mask = np.triu(np.full((T, T), -np.inf), 1)
    for i in range(cfg["num_hidden_layers"]):
        p = f"model.layers.{i}."
        a = p + "self_attn."
        h = rms_norm(x, v[p + "input_layernorm.weight"], eps)
        q = h @ v[a + "q_proj.weight"].T + v.get(a + "q_proj.bias", 0)
        k = h @ v[a + "k_proj.weight"].T + v.get(a + "k_proj.bias", 0)
        val = h @ v[a + "v_proj.weight"].T + v.get(a + "v_proj.bias", 0)
        q = q.reshape(T, nh, hd)
        k = k.reshape(T, nkv, hd)
        val = val.reshape(T, nkv, hd)
        if a + "q_norm.weight" in v:
            q = rms_norm(q, v[a + "q_norm.weight"], eps)
            k = rms_norm(k, v[a + "k_norm.weight"], eps)
        q = rope(q, pos, inv)
        k = rope(k, pos, inv)
        group = nh // nkv
        out = np.zeros((T, nh, hd))
        for head in range(nh):
            g = head // group
            s = q[:, head, :] @ k[:, g, :].T / np.sqrt(hd) + mask
            s = np.exp(s - s.max(-1, keepdims=True))
            s /= s.sum(-1, keepdims=True)
            out[:, head, :] = s @ val[:, g, :]
        x = x + out.reshape(T, nh * hd) @ v[a + "o_proj.weight"].T
        h = rms_norm(x, v[p + "post_attention_layernorm.weight"], eps)
        gate = h @ v[p + "mlp.gate_proj.weight"].T
        up = h @ v[p + "mlp.up_proj.weight"].T
        x = x + (gate / (1 + np.exp(-gate)) * up) @ v[p + "mlp.down_proj.weight"].T
    head = v["model.embed_tokens.weight"] if cfg["tie_word_embeddings"] else v["lm_head.weight"]
    return rms_norm(x, v["model.norm.weight"], eps) @ head.T


def make_decoder(out, name, cfg, weight_dtype="F32", bits=0, scale_dtype="F16", shards=1, prompt_len=37):
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    w = Writer(weight_dtype, bits, scale_dtype)
    hidden, inter = cfg["hidden_size"], cfg["intermediate_size"]
    nh, nkv, hd = cfg["num_attention_heads"], cfg["num_key_value_heads"], cfg["head_dim"]
    vocab = cfg["vocab_size"]
    w.matrix("model.embed_tokens", randn(vocab, hidden, std=0.5))
    if not cfg["tie_word_embeddings"]:
        w.matrix("lm_head", randn(vocab, hidden, std=0.2))
    w.vector("model.norm.weight", 1 + randn(hidden, std=0.1))
    for i in range(cfg["num_hidden_layers"]):
        p = f"model.layers.{i}."
        a = p + "self_attn."
        w.vector(p + "input_layernorm.weight", 1 + randn(hidden, std=0.1))
        w.vector(p + "post_attention_layernorm.weight", 1 + randn(hidden, std=0.1))
        w.matrix(a + "q_proj", randn(nh * hd, hidden, std=0.15))
        w.matrix(a + "k_proj", randn(nkv * hd, hidden, std=0.15))
        w.matrix(a + "v_proj", randn(nkv * hd, hidden, std=0.15))
        w.matrix(a + "o_proj", randn(hidden, nh * hd, std=0.1))
        if cfg["model_type"] == "qwen2":
            for proj, width in (("q_proj", nh * hd), ("k_proj", nkv * hd), ("v_proj", nkv * hd)):
                w.vector(a + proj + ".bias", randn(width, std=0.1))
        if cfg["model_type"] == "qwen3":
            w.vector(a + "q_norm.weight", 1 + randn(hd, std=0.1))
            w.vector(a + "k_norm.weight", 1 + randn(hd, std=0.1))
        w.matrix(p + "mlp.gate_proj", randn(inter, hidden, std=0.1))
        w.matrix(p + "mlp.up_proj", randn(inter, hidden, std=0.1))
        w.matrix(p + "mlp.down_proj", randn(hidden, inter, std=0.1))
    cfg = dict(cfg)
    if bits:
        cfg["quantization"] = {"group_size": 64, "bits": bits, "mode": "affine"}
        cfg["quantization_config"] = dict(cfg["quantization"])
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump(cfg, f, indent=2)
    names = sorted(w.tensors)
    if shards == 1:
        write_safetensors(os.path.join(folder, "model.safetensors"), w.tensors)
    else:
        weight_map = {}
        for s in range(shards):
            file = f"model-{s + 1:05d}-of-{shards:05d}.safetensors"
            part = {n: w.tensors[n] for n in names[s::shards]}
            write_safetensors(os.path.join(folder, file), part)
            weight_map.update({n: file for n in part})
        with open(os.path.join(folder, "model.safetensors.index.json"), "w") as f:
            json.dump({"metadata": {}, "weight_map": weight_map}, f)
    tokens = RNG.integers(0, vocab, prompt_len)
    write_reference(folder, tokens=tokens, logits=decoder_reference(cfg, w.values, tokens))


# ---------------------------------------------------------------- encoder

def layer_norm(x, g, b, eps):
    mean = x.mean(-1, keepdims=True)
    var = ((x - mean) ** 2).mean(-1, keepdims=True)
    return (x - mean) / np.sqrt(var + eps) * g + b


def gelu(x):
    from math import erf
    return 0.5 * x * (1 + np.vectorize(erf)(x / np.sqrt(2)))


def encoder_reference(cfg, v, tokens, prefix):
    eps = cfg["layer_norm_eps"]
    h, nh = cfg["hidden_size"], cfg["num_attention_heads"]
    hd = h // nh
    T = len(tokens)
    first = cfg["pad_token_id"] + 1 if cfg["model_type"] == "xlm-roberta" else 0
    e = prefix + "embeddings."
    x = (v[e + "word_embeddings.weight"][tokens] + v[e + "position_embeddings.weight"][first:first + T]
         + v[e + "token_type_embeddings.weight"][0])
    x = layer_norm(x, v[e + "LayerNorm.weight"], v[e + "LayerNorm.bias"], eps)
    for i in range(cfg["num_hidden_layers"]):
        p = f"{prefix}encoder.layer.{i}."

        def dense(name, inp):
            return inp @ v[p + name + ".weight"].T + v[p + name + ".bias"]

        q = dense("attention.self.query", x).reshape(T, nh, hd)
        k = dense("attention.self.key", x).reshape(T, nh, hd)
        val = dense("attention.self.value", x).reshape(T, nh, hd)
        out = np.zeros((T, nh, hd))
        for head in range(nh):
            s = q[:, head] @ k[:, head].T / np.sqrt(hd)
            s = np.exp(s - s.max(-1, keepdims=True))
            s /= s.sum(-1, keepdims=True)
            out[:, head] = s @ val[:, head]
        x = layer_norm(x + dense("attention.output.dense", out.reshape(T, h)),
                       v[p + "attention.output.LayerNorm.weight"], v[p + "attention.output.LayerNorm.bias"], eps)
        inner = gelu(dense("intermediate.dense", x))
        x = layer_norm(x + dense("output.dense", inner), v[p + "output.LayerNorm.weight"],
                       v[p + "output.LayerNorm.bias"], eps)
    return x


def make_encoder(out, name, cfg, weight_dtype, prefix="", length=23):
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    w = Writer(weight_dtype)
    h, inter = cfg["hidden_size"], cfg["intermediate_size"]
    e = prefix + "embeddings."
    w.matrix(e + "word_embeddings", randn(cfg["vocab_size"], h, std=0.5))
    w.matrix(e + "position_embeddings", randn(cfg["max_position_embeddings"], h, std=0.3))
    w.matrix(e + "token_type_embeddings", randn(cfg["type_vocab_size"], h, std=0.3))
    w.vector(e + "LayerNorm.weight", 1 + randn(h, std=0.1))
    w.vector(e + "LayerNorm.bias", randn(h, std=0.1))
    for i in range(cfg["num_hidden_layers"]):
        p = f"{prefix}encoder.layer.{i}."
        for dense, rows, cols in (("attention.self.query", h, h), ("attention.self.key", h, h),
                                  ("attention.self.value", h, h), ("attention.output.dense", h, h),
                                  ("intermediate.dense", inter, h), ("output.dense", h, inter)):
            w.matrix(p + dense, randn(rows, cols, std=0.15))
            w.vector(p + dense + ".bias", randn(rows, std=0.1))
        for norm in ("attention.output.LayerNorm", "output.LayerNorm"):
            w.vector(p + norm + ".weight", 1 + randn(h, std=0.1))
            w.vector(p + norm + ".bias", randn(h, std=0.1))
    w.matrix(prefix + "pooler.dense", randn(h, h))  # present in real files, unused
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump(cfg, f, indent=2)
    write_safetensors(os.path.join(folder, "model.safetensors"), w.tensors)
    tokens = RNG.integers(0, cfg["vocab_size"], length)
    write_reference(folder, tokens=tokens, hidden=encoder_reference(cfg, w.values, tokens, prefix))


# ---------------------------------------------------------------- chat fixtures

QWEN_TEMPLATE = """{%- if tools %}
    {{- '<|im_start|>system\\n' }}
    {%- if messages[0]['role'] == 'system' %}
        {{- messages[0]['content'] }}
    {%- else %}
        {{- 'You are a helpful assistant.' }}
    {%- endif %}
    {{- "\\n\\n# Tools\\n\\nYou may call one or more functions to assist with the user query.\\n\\nYou are provided with function signatures within <tools></tools> XML tags:\\n<tools>" }}
    {%- for tool in tools %}
        {{- "\\n" }}
        {{- tool | tojson }}
    {%- endfor %}
    {{- "\\n</tools>\\n\\nFor each function call, return a json object with function name and arguments within <tool_call></tool_call> XML tags:\\n<tool_call>\\n{\\"name\\": <function-name>, \\"arguments\\": <args-json-object>}\\n</tool_call><|im_end|>\\n" }}
{%- else %}
    {%- if messages[0]['role'] == 'system' %}
        {{- '<|im_start|>system\\n' + messages[0]['content'] + '<|im_end|>\\n' }}
    {%- endif %}
{%- endif %}
{%- for message in messages %}
    {%- if (message.role == "user") or (message.role == "system" and not loop.first) or (message.role == "assistant" and not message.tool_calls) %}
        {{- '<|im_start|>' + message.role + '\\n' + message.content + '<|im_end|>' + '\\n' }}
    {%- elif message.role == "assistant" %}
        {{- '<|im_start|>' + message.role }}
        {%- if message.content %}
            {{- '\\n' + message.content }}
        {%- endif %}
        {%- for tool_call in message.tool_calls %}
            {%- if tool_call.function is defined %}
                {%- set tool_call = tool_call.function %}
            {%- endif %}
            {{- '\\n<tool_call>\\n{"name": "' }}
            {{- tool_call.name }}
            {{- '", "arguments": ' }}
            {{- tool_call.arguments | tojson }}
            {{- '}\\n</tool_call>' }}
        {%- endfor %}
        {{- '<|im_end|>\\n' }}
    {%- elif message.role == "tool" %}
        {%- if (loop.index0 == 0) or (messages[loop.index0 - 1].role != "tool") %}
            {{- '<|im_start|>user' }}
        {%- endif %}
        {{- '\\n<tool_response>\\n' }}
        {{- message.content }}
        {{- '\\n</tool_response>' }}
        {%- if loop.last or (messages[loop.index0 + 1].role != "tool") %}
            {{- '<|im_end|>\\n' }}
        {%- endif %}
    {%- endif %}
{%- endfor %}
{%- if add_generation_prompt %}
    {{- '<|im_start|>assistant\\n' }}
{%- endif %}
"""

CALL_TEXT = '\n{"name": "assign_task", "arguments": {"assignee": "Bob", "task": "Ship the release"}}\n'


def byte_level_alphabet():
    """GPT-2's printable stand-ins for the 256 byte values, in byte order."""
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("\xa1"), ord("\xac") + 1)) + \
        list(range(ord("\xae"), ord("\xff") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    mapping = dict(zip(bs, cs))
    return [chr(mapping[b]) for b in range(256)]


def write_chat_tokenizer(folder):
    added = [("<|endoftext|>", True), ("<|im_start|>", True), ("<|im_end|>", True), ("<tool_call>", False),
             ("</tool_call>", False), (CALL_TEXT, False)]
    tokenizer = {
        "version": "1.0", "truncation": None, "padding": None,
        "added_tokens": [{"id": 256 + i, "content": text, "single_word": False, "lstrip": False, "rstrip": False,
                          "normalized": False, "special": special} for i, (text, special) in enumerate(added)],
        "normalizer": None,
        "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": True},
        "post_processor": None,
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": None,
                  "end_of_word_suffix": None, "fuse_unk": False, "byte_fallback": False,
                  "vocab": {c: i for i, c in enumerate(byte_level_alphabet())}, "merges": []},
    }
    with open(os.path.join(folder, "tokenizer.json"), "w") as f:
        json.dump(tokenizer, f, ensure_ascii=False)
    config = {"add_prefix_space": False, "bos_token": None, "eos_token": "<|im_end|>", "pad_token": "<|endoftext|>",
              "unk_token": None, "model_max_length": 4096, "tokenizer_class": "Qwen2Tokenizer",
              "chat_template": QWEN_TEMPLATE}
    with open(os.path.join(folder, "tokenizer_config.json"), "w") as f:
        json.dump(config, f, ensure_ascii=False)


def make_chat_model(out, name, chain):
    """A Qwen2 model whose next token depends only on the current one: attention
    and MLP write nothing, so the output head maps each chain token to its successor."""
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    hidden, vocab = 64, 272
    cfg = {"model_type": "qwen2", "architectures": ["Qwen2ForCausalLM"], "hidden_size": hidden,
           "intermediate_size": 128, "num_hidden_layers": 1, "num_attention_heads": 4, "num_key_value_heads": 2, "head_dim": 32,
           "vocab_size": vocab, "max_position_embeddings": 4096, "rms_norm_eps": 1e-6, "rope_theta": 1000000.0,
           "tie_word_embeddings": False, "eos_token_id": 258, "hidden_act": "silu"}
    embed = randn(vocab, hidden, std=0.1)
    head = np.zeros((vocab, hidden), dtype=np.float32)
    for k, (current, following) in enumerate(chain):
        embed[current] = 0
        embed[current, k] = 1
        head[following, k] = 10
    w = Writer("F32")
    w.matrix("model.embed_tokens", embed)
    w.matrix("lm_head", head)
    w.vector("model.norm.weight", np.ones(hidden))
    p = "model.layers.0."
    w.vector(p + "input_layernorm.weight", np.ones(hidden))
    w.vector(p + "post_attention_layernorm.weight", np.ones(hidden))
    for proj, rows in (("q_proj", 128), ("k_proj", 64), ("v_proj", 64)):
        w.matrix(p + "self_attn." + proj, randn(rows, hidden))
        w.vector(p + "self_attn." + proj + ".bias", np.zeros(rows))
    w.matrix(p + "self_attn.o_proj", np.zeros((hidden, 128)))
    w.matrix(p + "mlp.gate_proj", randn(128, hidden))
    w.matrix(p + "mlp.up_proj", randn(128, hidden))
    w.matrix(p + "mlp.down_proj", np.zeros((hidden, 128)))
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump(cfg, f, indent=2)
    write_safetensors(os.path.join(folder, "model.safetensors"), w.tensors)
    write_chat_tokenizer(folder)


def write_wordpiece_tokenizer(folder):
    words = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "hello", "world", "##s", "the", "a", "##b"]
    tokenizer = {
        "version": "1.0", "truncation": None, "padding": None,
        "added_tokens": [{"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
                          "normalized": False, "special": True} for i, t in enumerate(words[:4])],
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {"type": "TemplateProcessing",
                           "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                                      {"Sequence": {"id": "A", "type_id": 0}},
                                      {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
                           "pair": [], "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [2], "tokens": ["[CLS]"]},
                                                          "[SEP]": {"id": "[SEP]", "ids": [3], "tokens": ["[SEP]"]}}},
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": {t: i for i, t in enumerate(words)}},
    }
    with open(os.path.join(folder, "tokenizer.json"), "w") as f:
        json.dump(tokenizer, f)
    with open(os.path.join(folder, "tokenizer_config.json"), "w") as f:
        json.dump({"cls_token": "[CLS]", "sep_token": "[SEP]", "unk_token": "[UNK]", "pad_token": "[PAD]",
                   "do_lower_case": True, "model_max_length": 40}, f)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    base = {"hidden_act": "silu", "max_position_embeddings": 4096, "rms_norm_eps": 1e-6,
            "num_hidden_layers": 2, "bos_token_id": 1, "eos_token_id": 2}
    make_decoder(out, "qwen3-bf16", dict(base, model_type="qwen3", architectures=["Qwen3ForCausalLM"],
                                         hidden_size=64, intermediate_size=96, num_attention_heads=4,
                                         num_key_value_heads=2, head_dim=32, vocab_size=300,
                                         rope_theta=1000000.0, tie_word_embeddings=True), "BF16")
    make_decoder(out, "qwen2-q4", dict(base, model_type="qwen2", architectures=["Qwen2ForCausalLM"],
                                       hidden_size=128, intermediate_size=192, num_attention_heads=4,
                                       num_key_value_heads=1, head_dim=32, vocab_size=320,
                                       rope_theta=1000000.0, tie_word_embeddings=False),
                 bits=4, scale_dtype="F16")
    make_decoder(out, "llama-q8", dict(base, model_type="llama", architectures=["LlamaForCausalLM"],
                                       hidden_size=128, intermediate_size=256, num_attention_heads=4,
                                       num_key_value_heads=2, head_dim=32, vocab_size=256,
                                       rope_theta=500000.0, tie_word_embeddings=True,
                                       eos_token_id=[2, 3],
                                       rope_scaling={"rope_type": "llama3", "factor": 32.0,
                                                     "low_freq_factor": 1.0, "high_freq_factor": 4.0,
                                                     "original_max_position_embeddings": 64}),
                 bits=8, scale_dtype="BF16", shards=2)
    make_decoder(out, "llama-f16", dict(base, model_type="llama", architectures=["LlamaForCausalLM"],
                                        hidden_size=48, intermediate_size=80, num_attention_heads=3,
                                        num_key_value_heads=3, head_dim=16, vocab_size=200,
                                        tie_word_embeddings=False), "F16")
    make_encoder(out, "bert-f32", {"model_type": "bert", "architectures": ["BertModel"], "hidden_size": 64,
                                   "intermediate_size": 128, "num_hidden_layers": 2, "num_attention_heads": 4,
                                   "vocab_size": 120, "max_position_embeddings": 40, "type_vocab_size": 2,
                                   "layer_norm_eps": 1e-12, "hidden_act": "gelu", "pad_token_id": 0}, "F32")
    make_encoder(out, "xlmr-f16", {"model_type": "xlm-roberta", "architectures": ["XLMRobertaModel"],
                                   "hidden_size": 48, "intermediate_size": 96, "num_hidden_layers": 2,
                                   "num_attention_heads": 3, "vocab_size": 90, "max_position_embeddings": 30,
                                   "type_vocab_size": 1, "layer_norm_eps": 1e-5, "hidden_act": "gelu",
                                   "pad_token_id": 1}, "F16", prefix="roberta.")
    write_wordpiece_tokenizer(os.path.join(out, "bert-f32"))
    newline, tool_call, call_text, tool_call_end, im_end = 10, 259, 261, 260, 258
    make_chat_model(out, "chat-tool", [(newline, tool_call), (tool_call, call_text), (call_text, tool_call_end),
                                       (tool_call_end, im_end)])
    make_chat_model(out, "chat-loop", [(newline, ord("a")), (ord("a"), ord("a"))])


if __name__ == "__main__":
    main()
