#!/usr/bin/env python3
"""Writes the text-engine test fixtures into the folder given as the only argument.

- <name>/tokenizer.json (+ tokenizer_config.json …): small tokenizers in the file format
  the hub's models use (byte-level BPE Qwen2 and Llama 3 style, GPT-2 style, BERT
  WordPiece, XLM-R style Unigram with a precompiled character map);
- token_cases.json: texts with the ids computed by tokenizer_reference.py;
- template_cases.json: chat templates and contexts rendered by Python's jinja2 the way the
  model tooling configures it (trim_blocks, lstrip_blocks, loop controls, tojson without
  key sorting or ASCII escaping, raise_exception, strftime_now).
"""
import base64
import json
import os
import struct
import sys

import jinja2
import jinja2.ext
from jinja2.sandbox import ImmutableSandboxedEnvironment

import template_features
import tokenizer_reference as ref

HERE = os.path.dirname(os.path.abspath(__file__))

CORPUS = """Hello world! The quick brown fox jumps over the lazy dog. It's what we've said: they'll go, I'm here, you'd see.
Привет, мир! Съешь же ещё этих мягких французских булок, да выпей чаю. Запись встречи в 10:30.
Numbers 12345 and 3.14159, emails like user@example.com, code: def f(x): return x * 2  # comment
日本語のテキストも少し。 Emoji 🎉 party. Tabs\tand\nnew lines\r\n  indented   spaces.
"""

TEXTS = [
    "Hello world!",
    "It's what we've said: THEY'LL go, I'M here.",
    "Привет, мир! Съешь же ещё этих мягких булок.",
    "Numbers 12345 and 3.14159 and 9876543210",
    "  leading and trailing spaces   ",
    "line one\nline two\r\n\n\nindented\n    four spaces\tand tab",
    "def f(x):\n    return x * 2  # comment",
    "日本語のテキスト",
    "Emoji 🎉 and 🤖 robots",
    "mixed<|im_start|>special<|im_end|>tokens<|endoftext|>",
    "café naïve Ångström",
    "",
    " ",
    "a\u00a0b\u3000c",
    "x" * 40 + " " + "ab" * 30,
]


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, indent=1)


def bpe_vocab(merges, extra=()):
    vocab = {}
    for b in range(256):
        vocab[ref.BYTE_ENCODER[b]] = len(vocab)
    for a, b in merges:
        if a + b not in vocab:
            vocab[a + b] = len(vocab)
    for token in extra:
        if token not in vocab:
            vocab[token] = len(vocab)
    return vocab


QWEN_PATTERN = r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+"
LLAMA_PATTERN = r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+"


def added_entry(token_id, content, special=True):
    return {"id": token_id, "content": content, "single_word": False, "lstrip": False, "rstrip": False,
            "normalized": False, "special": special}


def make_bpe(out, cases):
    words = ref.split_qwen_llama(CORPUS * 3, 1)
    merges = ref.train_bpe(words, 400)
    vocab = bpe_vocab(merges)

    # Qwen2 style: NFC, regex split, byte level, three special tokens after the vocabulary.
    qwen_added = {"<|endoftext|>": len(vocab), "<|im_start|>": len(vocab) + 1, "<|im_end|>": len(vocab) + 2}
    qwen = {
        "version": "1.0",
        "added_tokens": [added_entry(i, t) for t, i in qwen_added.items()],
        "normalizer": {"type": "NFC"},
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
            {"type": "Split", "pattern": {"Regex": QWEN_PATTERN}, "behavior": "Isolated", "invert": False},
            {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False}]},
        "post_processor": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False},
        "decoder": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False},
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": "",
                  "end_of_word_suffix": "", "fuse_unk": False, "byte_fallback": False, "ignore_merges": False,
                  "vocab": vocab, "merges": [a + " " + b for a, b in merges]},
    }
    write_json(f"{out}/qwen/tokenizer.json", qwen)
    with open(os.path.join(HERE, "templates", "qwen3.jinja"), encoding="utf-8") as f:
        qwen_template = f.read()
    write_json(f"{out}/qwen/tokenizer_config.json", {
        "bos_token": None, "eos_token": "<|im_end|>", "pad_token": "<|endoftext|>", "unk_token": None,
        "chat_template": qwen_template, "model_max_length": 131072})
    write_json(f"{out}/qwen/generation_config.json", {"eos_token_id": [qwen_added["<|im_end|>"], qwen_added["<|endoftext|>"]]})
    for text in TEXTS:
        ids = ref.bpe_encode(text, vocab, merges, qwen_added, lambda s: ref.split_qwen_llama(s, 1), nfc=True)
        cases.append({"tokenizer": "qwen", "text": text, "add_special": True, "ids": ids})

    # Llama 3 style: no normaliser, 1-3 digit groups, merges as pairs, ignore_merges, a
    # whole-word token the merges cannot reach, begin-of-text added by the post-processor.
    llama_vocab = bpe_vocab(merges, extra=[ref.byte_level(" jumps"), ref.byte_level("zqxj")])
    llama_added = {"<|begin_of_text|>": len(llama_vocab), "<|end_of_text|>": len(llama_vocab) + 1,
                   "<|start_header_id|>": len(llama_vocab) + 2, "<|end_header_id|>": len(llama_vocab) + 3,
                   "<|eot_id|>": len(llama_vocab) + 4, "<|python_tag|>": len(llama_vocab) + 5}
    bot = llama_added["<|begin_of_text|>"]
    llama = {
        "version": "1.0",
        "added_tokens": [added_entry(i, t) for t, i in llama_added.items()],
        "normalizer": None,
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
            {"type": "Split", "pattern": {"Regex": LLAMA_PATTERN}, "behavior": "Isolated", "invert": False},
            {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": False}]},
        "post_processor": {"type": "Sequence", "processors": [
            {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": False, "use_regex": True},
            {"type": "TemplateProcessing",
             "single": [{"SpecialToken": {"id": "<|begin_of_text|>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}],
             "pair": [{"SpecialToken": {"id": "<|begin_of_text|>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                      {"SpecialToken": {"id": "<|begin_of_text|>", "type_id": 1}}, {"Sequence": {"id": "B", "type_id": 1}}],
             "special_tokens": {"<|begin_of_text|>": {"id": "<|begin_of_text|>", "ids": [bot], "tokens": ["<|begin_of_text|>"]}}}]},
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": None,
                  "end_of_word_suffix": None, "fuse_unk": False, "byte_fallback": False, "ignore_merges": True,
                  "vocab": llama_vocab, "merges": [[a, b] for a, b in merges]},
    }
    write_json(f"{out}/llama/tokenizer.json", llama)
    write_json(f"{out}/llama/tokenizer_config.json", {
        "bos_token": "<|begin_of_text|>", "eos_token": "<|eot_id|>", "model_max_length": 131072})
    with open(os.path.join(HERE, "templates", "llama3_2.jinja"), encoding="utf-8") as f:
        llama_template = f.read()
    with open(f"{out}/llama/chat_template.jinja", "w", encoding="utf-8") as f:
        f.write(llama_template)
    write_json(f"{out}/llama/generation_config.json", {"bos_token_id": bot, "eos_token_id": [
        llama_added["<|end_of_text|>"], llama_added["<|eot_id|>"]]})
    for text in TEXTS + ["The fox jumps zqxj over", "<|begin_of_text|>already there"]:
        for add in (True, False):
            ids = ref.bpe_encode(text, llama_vocab, merges, llama_added, lambda s: ref.split_qwen_llama(s, 3),
                                 ignore_merges=True, prefix=bot if add else None)
            cases.append({"tokenizer": "llama", "text": text, "add_special": add, "ids": ids})

    # GPT-2 style: the byte-level pre-tokenizer's own regex.
    gpt2 = {
        "version": "1.0", "added_tokens": [added_entry(len(vocab), "<|endoftext|>")],
        "normalizer": None,
        "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": True},
        "post_processor": None,
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
        "model": {"type": "BPE", "vocab": vocab, "merges": [a + " " + b for a, b in merges]},
    }
    write_json(f"{out}/gpt2/tokenizer.json", gpt2)
    for text in TEXTS:
        ids = ref.bpe_encode(text, vocab, merges, {"<|endoftext|>": len(vocab)}, ref.split_gpt2)
        cases.append({"tokenizer": "gpt2", "text": text, "add_special": True, "ids": ids})


def make_bert(out, cases):
    words = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
    words += list("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~0123456789abcdefghijklmnopqrstuvwxyz")
    words += ["the", "quick", "brown", "fox", "jump", "##s", "##ed", "##ing", "over", "lazy", "dog", "hello", "world",
              "cafe", "naive", "angstrom", "un", "##aff", "##able", "привет", "мир", "при", "##вет", "日", "本", "語",
              "##o", "##r", "##l", "##d", "##e", "##n", "##a", "##i", "##t", "##h", "12", "##34", "##5"]
    vocab = {w: i for i, w in enumerate(words)}
    bert = {
        "version": "1.0",
        "added_tokens": [added_entry(vocab[t], t) for t in ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]],
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {"type": "TemplateProcessing",
                           "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                                      {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
                           "pair": [],
                           "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [2], "tokens": ["[CLS]"]},
                                              "[SEP]": {"id": "[SEP]", "ids": [3], "tokens": ["[SEP]"]}}},
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": vocab},
    }
    write_json(f"{out}/bert/tokenizer.json", bert)
    write_json(f"{out}/bert/tokenizer_config.json", {"cls_token": "[CLS]", "sep_token": "[SEP]", "unk_token": "[UNK]",
                                                     "pad_token": "[PAD]", "do_lower_case": True})
    texts = ["Hello, World!", "The quick brown fox jumped over the lazy dogs.", "Café naïve ÅNGSTRÖM",
             "unaffable", "ПРИВЕТ мир", "日本語 text", "zzz-top\tx\u0007y", "12345", "xylophone", "  ", "don't"]
    for text in texts:
        cases.append({"tokenizer": "bert", "text": text, "add_special": True,
                      "ids": ref.wordpiece_encode(text, vocab, 2, 3, 1)})


def darts_blob(table):
    """A tiny double-array trie in the darts-clone layout, followed by the replacements."""
    normalized = b""
    values = {}
    for key in sorted(table):
        values[key.encode("utf-8")] = len(normalized)
        normalized += table[key].encode("utf-8") + b"\0"
    # Build the byte trie.
    root = {}
    for key in values:
        node = root
        for b in key:
            node = node.setdefault(b, {})
        node[None] = values[key]
    units = {}
    next_block = [1]

    def place(node, pos):
        # Children of the node at `pos` live in a fresh 256-unit block.
        base = next_block[0] * 256
        next_block[0] += 1
        offset = pos ^ base
        assert offset < (1 << 21)
        return base, offset

    def unit(label, offset, has_leaf):
        return (offset << 10) | (int(has_leaf) << 8) | label

    def build(node, pos, label):
        base, offset = place(node, pos)
        has_leaf = None in node
        units[pos] = unit(label, offset, has_leaf)
        if has_leaf:
            units[base] = (1 << 31) | node[None]
        for b, child in node.items():
            if b is not None:
                build(child, base ^ b, b)

    build(root, 0, 0)
    size = max(units) + 1
    array = [units.get(i, 0) for i in range(size)]
    trie = b"".join(struct.pack("<I", u) for u in array)
    return struct.pack("<I", len(trie)) + trie + normalized


def make_unigram(out, cases):
    pieces = [("<s>", 0.0), ("<pad>", 0.0), ("</s>", 0.0), ("<unk>", 0.0)]
    scored = {
        "▁": -2.0, "▁query": -6.0, ":": -4.0, "▁passage": -6.5, "▁hello": -7.0, "▁world": -7.2, "▁he": -5.0,
        "llo": -6.0, "▁w": -4.5, "or": -4.0, "ld": -4.8, "▁при": -6.0, "вет": -6.3, "▁привет": -8.0, "▁мир": -7.0,
        "▁пр": -5.5, "и": -3.0, "в": -3.0, "е": -3.0, "т": -3.0, "м": -3.2, "р": -3.1, "п": -3.3, "h": -3.5,
        "e": -3.0, "l": -3.1, "o": -3.0, "w": -3.6, "r": -3.2, "d": -3.4, "q": -4.0, "u": -3.3, "y": -3.7,
        "a": -3.0, "s": -3.1, "g": -3.5, "1": -3.0, "2": -3.0, "fi": -5.0, "f": -3.9, "i": -3.0, "n": -3.0,
        "▁fine": -7.5, "é": -4.0, "▁café": -8.5, "c": -3.5, "...": -4.5, ".": -3.0,
    }
    pieces += list(scored.items())
    table = {"Ａ": "A", "ｂ": "b", "ﬁ": "fi", "①": "1", "\u00a0": " ", "…": "...", "e\u0301": "é", "\u3000": " "}
    blob = darts_blob(table)
    unigram = {
        "version": "1.0",
        "added_tokens": [added_entry(i, t) for i, t in enumerate(["<s>", "<pad>", "</s>", "<unk>"])],
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "Precompiled", "precompiled_charsmap": base64.b64encode(blob).decode("ascii")},
            {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}]},
        "pre_tokenizer": {"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always", "split": True},
        "post_processor": {"type": "TemplateProcessing",
                           "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                                      {"SpecialToken": {"id": "</s>", "type_id": 0}}],
                           "pair": [],
                           "special_tokens": {"<s>": {"id": "<s>", "ids": [0], "tokens": ["<s>"]},
                                              "</s>": {"id": "</s>", "ids": [2], "tokens": ["</s>"]}}},
        "decoder": {"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always", "split": True},
        "model": {"type": "Unigram", "unk_id": 3, "vocab": [[p, s] for p, s in pieces], "byte_fallback": False},
    }
    write_json(f"{out}/unigram/tokenizer.json", unigram)
    write_json(f"{out}/unigram/tokenizer_config.json", {"bos_token": "<s>", "eos_token": "</s>", "unk_token": "<unk>",
                                                        "pad_token": "<pad>", "model_max_length": 512})
    texts = ["query: hello world", "passage: привет мир", "hello    world", "ﬁne ① Ａｂ…", "cafe\u0301 a\u00a0s",
             "xyz 🎉🎉 q", "  hello", "helloworld", "Hello"]
    for text in texts:
        cases.append({"tokenizer": "unigram", "text": text, "add_special": True,
                      "ids": ref.unigram_encode(text, pieces, table, 3, 0, 2)})


# --- templates ----------------------------------------------------------------------------

def hf_tojson(x, ensure_ascii=False, indent=None, separators=None, sort_keys=False):
    return json.dumps(x, ensure_ascii=ensure_ascii, indent=indent, separators=separators, sort_keys=sort_keys)


def raise_exception(message):
    raise jinja2.exceptions.TemplateError(message)


def make_env():
    env = ImmutableSandboxedEnvironment(trim_blocks=True, lstrip_blocks=True, extensions=[jinja2.ext.loopcontrols])
    env.filters["tojson"] = hf_tojson
    env.globals["raise_exception"] = raise_exception
    env.globals["strftime_now"] = lambda fmt: "17 Dec 2026"
    return env


def tool(name, description, params, required):
    return {"type": "function", "function": {"name": name, "description": description, "parameters": {
        "type": "object", "properties": params, "required": required}}}


ASK_TOOLS = [
    tool("search_recordings", "Ищет фрагменты, соответствующие запросу, среди двух источников сразу.",
         {"query": {"type": "string", "description": "Что искать — можно переформулировать или сузить вопрос пользователя."}},
         ["query"]),
    tool("expand_context", "Получить больше окружающего текста вокруг конкретного номера цитаты.",
         {"citationNumber": {"type": "integer", "description": "Номер [N] цитаты, которую нужно расширить."}},
         ["citationNumber"]),
    tool("get_screen_text", "Посмотреть текст, который был виден на экране (OCR) в районе момента цитаты.",
         {"citationNumber": {"type": "integer", "description": "Номер [N] цитаты для проверки."}}, ["citationNumber"]),
]
ASSIGN_TOOL = [tool("assign_task", "Assign an action item to a person mentioned in the message",
                    {"assignee": {"type": "string", "description": "Who should do the task"},
                     "task": {"type": "string", "description": "What needs to be done"}}, ["assignee", "task"])]

CHAT_PLAIN = [{"role": "system", "content": "Отвечай на языке вопроса."},
              {"role": "user", "content": "Что обсуждали на встрече во вторник?"}]
CHAT_TOOLS = [
    {"role": "system", "content": "Ты помощник по записям пользователя."},
    {"role": "user", "content": "Когда я говорил про бюджет?"},
    {"role": "assistant", "content": "", "tool_calls": [
        {"type": "function", "function": {"name": "search_recordings", "arguments": {"query": "бюджет"}}}]},
    {"role": "tool", "name": "search_recordings", "content": "Найдено результатов: 1:\n[1] (03.05 14:20, аудио, точное совпадение) бюджет на квартал"},
    {"role": "assistant", "content": "Вы говорили о бюджете 3 мая [1].", "reasoning_content": "Нашёл одну цитату."},
    {"role": "user", "content": "Покажи экран в тот момент"},
    {"role": "assistant", "content": "<think>\nНужен экран.\n</think>\n\nСмотрю.", "tool_calls": [
        {"type": "function", "function": {"name": "get_screen_text", "arguments": {"citationNumber": 1}}},
        {"type": "function", "function": {"name": "expand_context", "arguments": "{\"citationNumber\": 1}"}}]},
    {"role": "tool", "content": "Текст с экрана рядом с [1]: Бюджет Q2 / Итого"},
    {"role": "tool", "content": "Расширенный контекст для [1]:\n…"},
]
CHAT_LLAMA_TOOLS = [
    {"role": "user", "content": "  Assign the report to Anna please  "},
    {"role": "assistant", "tool_calls": [{"type": "function", "function": {
        "name": "assign_task", "arguments": {"assignee": "Anna", "task": "write the report"}}}]},
    {"role": "ipython", "content": {"status": "ok"}},
    {"role": "tool", "content": "done"},
]


def template_cases():
    cases = []
    for name in ("qwen2_5", "qwen3", "llama3_2"):
        with open(os.path.join(HERE, "templates", name + ".jinja"), encoding="utf-8") as f:
            text = f.read()
        base = {"bos_token": "<|begin_of_text|>" if name.startswith("llama") else None, "eos_token": "<|im_end|>"}
        contexts = [
            ("plain", {"messages": CHAT_PLAIN, "tools": None, "add_generation_prompt": True}),
            ("tools", {"messages": CHAT_PLAIN[1:], "tools": ASK_TOOLS, "add_generation_prompt": True}),
            ("assign", {"messages": [{"role": "user", "content": "Anna will send the slides."}], "tools": ASSIGN_TOOL,
                        "add_generation_prompt": True, "enable_thinking": False}),
            ("no_prompt", {"messages": CHAT_PLAIN, "tools": None, "add_generation_prompt": False}),
        ]
        if name.startswith("qwen"):
            contexts.append(("history", {"messages": CHAT_TOOLS, "tools": ASK_TOOLS, "add_generation_prompt": True,
                                         "enable_thinking": False}))
        else:
            contexts.append(("history", {"messages": CHAT_LLAMA_TOOLS, "tools": ASSIGN_TOOL,
                                         "add_generation_prompt": True, "date_string": "01 Mar 2025"}))
            contexts.append(("no_user", {"messages": [{"role": "system", "content": "sys"}], "tools": ASSIGN_TOOL,
                                         "add_generation_prompt": True, "date_string": "01 Mar 2025"}))
        for label, ctx in contexts:
            ctx = dict(base, **ctx)
            if name.startswith("llama") and "date_string" not in ctx:
                ctx["date_string"] = "26 Jul 2024"
            cases.append({"name": f"{name}/{label}", "template": text, "context": ctx})
    for fname, ftext, fctx in template_features.FEATURES:
        cases.append({"name": "feature/" + fname, "template": ftext, "context": fctx})
    env = make_env()
    for case in cases:
        try:
            case["expected"] = env.from_string(case["template"]).render(**case["context"])
        except Exception as e:  # the C++ side must fail too
            case["error"] = type(e).__name__ + ": " + str(e)
    return cases


def main():
    out = sys.argv[1]
    cases = []
    make_bpe(out, cases)
    make_bert(out, cases)
    make_unigram(out, cases)
    write_json(f"{out}/token_cases.json", cases)
    write_json(f"{out}/template_cases.json", template_cases())


if __name__ == "__main__":
    main()
