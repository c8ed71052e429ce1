#!/usr/bin/env python3
"""Writes a tiny Qwen2 chat model whose answers follow a script.

Usage: make_scripted_model.py OUTPUT_FOLDER SCRIPT_JSON

SCRIPT_JSON is a JSON list of texts: the model's whole reply in each round of
an answer, round N being the reply after N tool results. The chat template
ends its generation prompt with a marker token <stepN> (N = tool messages so
far, at most the last round); each marker's only successor is one token
holding round N's text, whose successor is <|im_end|>. Attention and MLP
write nothing, so the reply depends on the marker alone (see make_models.py's
chain models). The files are the real layout: config.json, model.safetensors,
tokenizer.json, tokenizer_config.json.
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ml"))
from make_models import QWEN_TEMPLATE, Writer, byte_level_alphabet, randn, write_safetensors  # noqa: E402


def template(last_step):
    counting = ("{%- set ns = namespace(n=0) %}{%- for m in messages %}{%- if m.role == 'tool' %}"
                "{%- set ns.n = ns.n + 1 %}{%- endif %}{%- endfor %}"
                "{%- if ns.n > " + str(last_step) + " %}{%- set ns.n = " + str(last_step) + " %}{%- endif %}")
    prompt = "{{- '<|im_start|>assistant\\n' }}"
    assert prompt in QWEN_TEMPLATE
    return counting + QWEN_TEMPLATE.replace(prompt, prompt + "{{- '<step' ~ ns.n ~ '>' }}")


def main():
    folder, script = sys.argv[1], json.loads(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    specials = ["<|endoftext|>", "<|im_start|>", "<|im_end|>"]
    plain = ["<tool_call>", "</tool_call>"] + ["<step%d>" % i for i in range(len(script))] + list(script)
    added = [(t, True) for t in specials] + [(t, False) for t in plain]
    ids = {text: 256 + i for i, (text, _) in enumerate(added)}
    im_end = ids["<|im_end|>"]
    chain = []
    for i, text in enumerate(script):
        step = ids["<step%d>" % i]
        reply = 256 + len(specials) + 2 + len(script) + i  # the i-th reply token (texts may repeat)
        chain += [(step, reply), (reply, im_end)]

    hidden, vocab = 64, 256 + len(added)
    assert len(chain) <= hidden, "script too long for the model"
    embed = randn(vocab, hidden, std=0.1)
    head = np.zeros((vocab, hidden), dtype=np.float32)
    for k, (current, following) in enumerate(chain):
        embed[current] = 0
        embed[current, k] = 1
        head[following, k] = 20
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
    cfg = {"model_type": "qwen2", "architectures": ["Qwen2ForCausalLM"], "hidden_size": hidden,
           "intermediate_size": 128, "num_hidden_layers": 1, "num_attention_heads": 4, "num_key_value_heads": 2,
           "head_dim": 32, "vocab_size": vocab, "max_position_embeddings": 65536, "rms_norm_eps": 1e-6,
           "rope_theta": 1000000.0, "tie_word_embeddings": False, "eos_token_id": im_end, "hidden_act": "silu"}
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump(cfg, f, indent=2)
    write_safetensors(os.path.join(folder, "model.safetensors"), w.tensors)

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
              "unk_token": None, "model_max_length": 65536, "tokenizer_class": "Qwen2Tokenizer",
              "chat_template": template(len(script) - 1)}
    with open(os.path.join(folder, "tokenizer_config.json"), "w") as f:
        json.dump(config, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
