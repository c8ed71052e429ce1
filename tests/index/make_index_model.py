#!/usr/bin/env python3
"""Writes a tiny random-weight text encoder in the layout of the default
embedding model's repository (config.json, tokenizer.json,
tokenizer_config.json, model.safetensors; a BERT graph with a WordPiece
vocabulary of whole words) and, for the texts given on standard input (one
JSON list of strings, already prefixed with "passage: " or "query: "), the
pooled embeddings computed here with NumPy in float64: mean over the tokens of
the last layer, then L2 normalisation.

Usage: make_index_model.py MODEL_DIR REFERENCE_JSON [--e5-small-shape] < texts.json

With --e5-small-shape the graph has the default model's size (12 layers,
hidden 384, 12 heads; only the vocabulary stays small), for benchmarks.
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ml"))
import make_models as mm  # noqa: E402
import numpy as np  # noqa: E402

SPECIAL = ["[PAD]", "[UNK]", "[CLS]", "[SEP]"]
WORDS = """passage query : . , ? ! the a we our is are to of and on in for need cut costs budget meeting
quarterly review weather sunny today cat sleeps sofa plan money spending rain tomorrow release ship
friday bob alice report numbers team lunch coffee bug crash fix server deploy
бюджет встреча отчет погода кот спит деньги план сервер""".split()
VOCAB = SPECIAL + WORDS
MAX_TOKENS = 64


def tokenize(text):
    """BERT basic tokenisation (lower case, whitespace, punctuation apart) with
    whole-word pieces; unknown words become [UNK]."""
    ids = [2]
    for word in re.findall(r"\w+|[^\w\s]", text.lower()):
        ids.append(VOCAB.index(word) if word in VOCAB else 1)
    ids = ids[:MAX_TOKENS - 1]
    ids.append(3)
    return ids


def write_tokenizer(folder):
    tokenizer = {
        "version": "1.0", "truncation": None, "padding": None,
        "added_tokens": [{"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
                          "normalized": False, "special": True} for i, t in enumerate(SPECIAL)],
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": False, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {"type": "TemplateProcessing",
                           "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                                      {"Sequence": {"id": "A", "type_id": 0}},
                                      {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
                           "pair": [], "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [2], "tokens": ["[CLS]"]},
                                                          "[SEP]": {"id": "[SEP]", "ids": [3], "tokens": ["[SEP]"]}}},
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": {t: i for i, t in enumerate(VOCAB)}},
    }
    with open(os.path.join(folder, "tokenizer.json"), "w") as f:
        json.dump(tokenizer, f, ensure_ascii=False)
    with open(os.path.join(folder, "tokenizer_config.json"), "w") as f:
        json.dump({"cls_token": "[CLS]", "sep_token": "[SEP]", "unk_token": "[UNK]", "pad_token": "[PAD]",
                   "do_lower_case": True, "model_max_length": MAX_TOKENS}, f)


def main():
    folder, reference_path = sys.argv[1], sys.argv[2]
    full_size = "--e5-small-shape" in sys.argv[3:]
    texts = json.load(sys.stdin)
    os.makedirs(folder, exist_ok=True)
    cfg = {"model_type": "bert", "architectures": ["BertModel"], "hidden_size": 32, "intermediate_size": 64,
           "num_hidden_layers": 2, "num_attention_heads": 4, "vocab_size": len(VOCAB),
           "max_position_embeddings": MAX_TOKENS, "type_vocab_size": 2, "layer_norm_eps": 1e-12,
           "hidden_act": "gelu", "pad_token_id": 0}
    if full_size:
        cfg.update(hidden_size=384, intermediate_size=1536, num_hidden_layers=12, num_attention_heads=12)
    w = mm.Writer("F32")
    h, inter = cfg["hidden_size"], cfg["intermediate_size"]
    e = "embeddings."
    # Word vectors dominate, so texts that share words end up close.
    w.matrix(e + "word_embeddings", mm.randn(cfg["vocab_size"], h, std=1.0))
    w.matrix(e + "position_embeddings", mm.randn(MAX_TOKENS, h, std=0.05))
    w.matrix(e + "token_type_embeddings", mm.randn(2, h, std=0.05))
    w.vector(e + "LayerNorm.weight", 1 + mm.randn(h, std=0.1))
    w.vector(e + "LayerNorm.bias", mm.randn(h, std=0.1))
    for i in range(cfg["num_hidden_layers"]):
        p = f"encoder.layer.{i}."
        for dense, rows, cols in (("attention.self.query", h, h), ("attention.self.key", h, h),
                                  ("attention.self.value", h, h), ("attention.output.dense", h, h),
                                  ("intermediate.dense", inter, h), ("output.dense", h, inter)):
            w.matrix(p + dense, mm.randn(rows, cols, std=0.1))
            w.vector(p + dense + ".bias", mm.randn(rows, std=0.05))
        for norm in ("attention.output.LayerNorm", "output.LayerNorm"):
            w.vector(p + norm + ".weight", 1 + mm.randn(h, std=0.1))
            w.vector(p + norm + ".bias", mm.randn(h, std=0.05))
    w.matrix("pooler.dense", mm.randn(h, h))
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump(cfg, f, indent=2)
    mm.write_safetensors(os.path.join(folder, "model.safetensors"), w.tensors)
    write_tokenizer(folder)

    reference = {}
    for text in texts:
        hidden = mm.encoder_reference(cfg, w.values, np.array(tokenize(text)), "")
        pooled = hidden.mean(axis=0)
        reference[text] = list(pooled / np.linalg.norm(pooled))
    with open(reference_path, "w") as f:
        json.dump(reference, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
