"""Independent pure-Python tokenizers used to compute golden ids for the tokenizer tests.

Written from the published algorithms (GPT-2 byte-level BPE, BERT WordPiece, SentencePiece
Unigram Viterbi), sharing no code with the C++ implementation.
"""
import unicodedata


def cat(c):
    return unicodedata.category(c)


def is_letter(c):
    return cat(c).startswith("L")


def is_number(c):
    return cat(c).startswith("N")


def is_space(c):
    # Python's str.isspace() is the Unicode White_Space set for the characters we use.
    return c.isspace() and c not in "\x1c\x1d\x1e\x1f"


def is_other(c):
    return not is_space(c) and not is_letter(c) and not is_number(c)


CONTRACTIONS = ["s", "t", "re", "ve", "m", "ll", "d"]


def split_qwen_llama(text, max_digits, case_insensitive=True):
    """The Qwen2 (max_digits=1) and Llama 3 (max_digits=3) split patterns, by hand."""
    pieces = []
    i = 0
    n = len(text)
    while i < n:
        end = match_qwen_llama(text, i, max_digits)
        pieces.append(text[i:end])
        i = end
    return pieces


def ws_run_end(text, i):
    k = i
    while k < len(text) and is_space(text[k]):
        k += 1
    return k


def match_qwen_llama(text, i, max_digits):
    n = len(text)
    c = text[i]
    # (?i:'s|'t|'re|'ve|'m|'ll|'d)
    if c == "'":
        for suffix in CONTRACTIONS:
            if text[i + 1:i + 1 + len(suffix)].lower() == suffix:
                return i + 1 + len(suffix)
    # [^\r\n\p{L}\p{N}]?\p{L}+
    j = i
    if c not in "\r\n" and not is_letter(c) and not is_number(c) and i + 1 < n and is_letter(text[i + 1]):
        j = i + 1
    if j < n and is_letter(text[j]):
        while j < n and is_letter(text[j]):
            j += 1
        return j
    # \p{N}{1,max}
    if is_number(c):
        j = i
        while j < n and j - i < max_digits and is_number(text[j]):
            j += 1
        return j
    # ' ?[^\s\p{L}\p{N}]+[\r\n]*'
    j = i
    if c == " " and i + 1 < n and is_other(text[i + 1]):
        j = i + 1
    if j < n and is_other(text[j]):
        while j < n and is_other(text[j]):
            j += 1
        while j < n and text[j] in "\r\n":
            j += 1
        return j
    k = ws_run_end(text, i)
    if k > i:
        # \s*[\r\n]+
        last_nl = -1
        for p in range(i, k):
            if text[p] in "\r\n":
                last_nl = p
        if last_nl >= 0:
            return last_nl + 1
        # \s+(?!\S)
        if k == n:
            return k
        if k - 1 > i:
            return k - 1
        # \s+
        return k
    return i + 1


def split_gpt2(text):
    pieces = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        end = None
        if c == "'":
            for suffix in CONTRACTIONS:
                if text[i + 1:i + 1 + len(suffix)] == suffix:
                    end = i + 1 + len(suffix)
                    break
        if end is None:
            j = i + 1 if c == " " and i + 1 < n else i
            for pred in (is_letter, is_number, is_other):
                if j < n and pred(text[j]):
                    k = j
                    while k < n and pred(text[k]):
                        k += 1
                    end = k
                    break
        if end is None:
            k = ws_run_end(text, i)
            if k == n or k - 1 <= i:
                end = k
            else:
                end = k - 1
        if end <= i:
            end = i + 1
        pieces.append(text[i:end])
        i = end
    return pieces


def bytes_to_unicode():
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + list(range(ord("®"), ord("ÿ") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return dict(zip(bs, [chr(c) for c in cs]))


BYTE_ENCODER = bytes_to_unicode()
BYTE_DECODER = {v: k for k, v in BYTE_ENCODER.items()}


def byte_level(word):
    return "".join(BYTE_ENCODER[b] for b in word.encode("utf-8"))


def train_bpe(words, num_merges):
    """Classic BPE training over byte-level words; returns the merges in rank order."""
    vocab = {}
    for w in words:
        key = tuple(byte_level(w))
        vocab[key] = vocab.get(key, 0) + 1
    merges = []
    for _ in range(num_merges):
        pairs = {}
        for word, freq in vocab.items():
            for a, b in zip(word, word[1:]):
                pairs[(a, b)] = pairs.get((a, b), 0) + freq
        if not pairs:
            break
        best = max(sorted(pairs), key=lambda p: pairs[p])
        merges.append(best)
        new_vocab = {}
        for word, freq in vocab.items():
            out = []
            i = 0
            while i < len(word):
                if i + 1 < len(word) and (word[i], word[i + 1]) == best:
                    out.append(word[i] + word[i + 1])
                    i += 2
                else:
                    out.append(word[i])
                    i += 1
            new_vocab[tuple(out)] = new_vocab.get(tuple(out), 0) + freq
        vocab = new_vocab
    return merges


def bpe_word(word, ranks):
    """The original GPT-2 encoder's bpe(): merge the lowest-ranked pair everywhere, repeat."""
    parts = list(word)
    while len(parts) > 1:
        pairs = set(zip(parts, parts[1:]))
        best = min(pairs, key=lambda p: ranks.get(p, float("inf")))
        if best not in ranks:
            break
        out = []
        i = 0
        while i < len(parts):
            if i + 1 < len(parts) and (parts[i], parts[i + 1]) == best:
                out.append(parts[i] + parts[i + 1])
                i += 2
            else:
                out.append(parts[i])
                i += 1
        parts = out
    return parts


def split_added(text, added):
    """Leftmost-longest matching of added tokens; returns [(text, is_added)]."""
    out = []
    i = 0
    start = 0
    ordered = sorted(added, key=len, reverse=True)
    while i < len(text):
        hit = next((t for t in ordered if text.startswith(t, i)), None)
        if hit is None:
            i += 1
            continue
        if i > start:
            out.append((text[start:i], False))
        out.append((hit, True))
        i += len(hit)
        start = i
    if start < len(text):
        out.append((text[start:], False))
    return out


def bpe_encode(text, vocab, merges, added, splitter, nfc=False, ignore_merges=False, prefix=None):
    ranks = {tuple(m): r for r, m in enumerate(merges)}
    ids = [] if prefix is None else [prefix]
    for segment, is_added in split_added(text, added):
        if is_added:
            ids.append(added[segment])
            continue
        if nfc:
            segment = unicodedata.normalize("NFC", segment)
        for piece in splitter(segment):
            word = byte_level(piece)
            if ignore_merges and word in vocab:
                ids.append(vocab[word])
                continue
            for part in bpe_word(word, ranks):
                ids.append(vocab[part])
    return ids


# --- BERT ---------------------------------------------------------------------------

def is_cjk(cp):
    return (0x4E00 <= cp <= 0x9FFF or 0x3400 <= cp <= 0x4DBF or 0x20000 <= cp <= 0x2A6DF or 0x2A700 <= cp <= 0x2B73F
            or 0x2B740 <= cp <= 0x2B81F or 0x2B920 <= cp <= 0x2CEAF or 0xF900 <= cp <= 0xFAFF or 0x2F800 <= cp <= 0x2FA1F)


def bert_normalize(text):
    out = []
    for c in text:
        if c == "\0" or c == "\ufffd":
            continue
        if c in " \t\n\r" or cat(c) == "Zs":
            out.append(" ")
            continue
        if cat(c).startswith("C"):
            continue
        if is_cjk(ord(c)):
            out.append(" " + c + " ")
            continue
        out.append(c)
    text = "".join(out)
    text = "".join(c for c in unicodedata.normalize("NFD", text) if cat(c) != "Mn")
    return text.lower()


def is_bert_punct(c):
    o = ord(c)
    if 33 <= o <= 47 or 58 <= o <= 64 or 91 <= o <= 96 or 123 <= o <= 126:
        return True
    return cat(c).startswith("P")


def bert_pretokenize(text):
    words = []
    for chunk in text.split():
        current = ""
        for c in chunk:
            if is_bert_punct(c):
                if current:
                    words.append(current)
                    current = ""
                words.append(c)
            else:
                current += c
        if current:
            words.append(current)
    return words


def wordpiece_encode(text, vocab, cls, sep, unk):
    ids = [cls]
    for word in bert_pretokenize(bert_normalize(text)):
        if len(word) > 100:
            ids.append(unk)
            continue
        start = 0
        sub_ids = []
        bad = False
        while start < len(word):
            end = len(word)
            found = None
            while start < end:
                sub = word[start:end]
                if start > 0:
                    sub = "##" + sub
                if sub in vocab:
                    found = vocab[sub]
                    break
                end -= 1
            if found is None:
                bad = True
                break
            sub_ids.append(found)
            start = end
        ids.extend([unk] if bad else sub_ids)
    ids.append(sep)
    return ids


# --- Unigram ---------------------------------------------------------------------------

def graphemes(text):
    """Base character plus following combining marks (enough for the fixture texts)."""
    out = []
    for c in text:
        if out and unicodedata.combining(c):
            out[-1] += c
        else:
            out.append(c)
    return out


def precompiled_normalize(text, table):
    out = []
    for g in graphemes(text):
        if len(g.encode("utf-8")) < 6 and g in table:
            out.append(table[g])
            continue
        for c in g:
            out.append(table.get(c, c))
    return "".join(out)


def unigram_encode(text, pieces, table, unk_id, bos, eos):
    import re
    text = precompiled_normalize(text, table)
    text = re.sub(" {2,}", " ", text)
    text = text.replace(" ", "\u2581")
    if not text.startswith("\u2581"):
        text = "\u2581" + text
    words = []
    for c in text:
        if c == "\u2581" or not words:
            words.append(c)
        else:
            words[-1] += c
    index = {p: i for i, (p, _) in enumerate(pieces)}
    min_score = min(s for _, s in pieces)
    unk_score = min_score - 10.0
    ids = [bos]
    for word in words:
        n = len(word)
        best = [None] * (n + 1)  # (score, start, id)
        best[0] = (0.0, 0, None)
        for start in range(n):
            if best[start] is None:
                continue
            base = best[start][0]
            single = False
            for end in range(start + 1, n + 1):
                piece = word[start:end]
                if piece in index:
                    score = base + pieces[index[piece]][1]
                    if best[end] is None or score > best[end][0]:
                        best[end] = (score, start, index[piece])
                    if end == start + 1:
                        single = True
            if not single:
                score = base + unk_score
                if best[start + 1] is None or score > best[start + 1][0]:
                    best[start + 1] = (score, start, unk_id)
        result = []
        end = n
        while end > 0:
            score, start, tid = best[end]
            if tid == unk_id and result and result[-1] == unk_id:
                pass  # consecutive unknown characters become one token
            else:
                result.append(tid)
            end = start
        ids.extend(reversed(result))
    ids.append(eos)
    return ids
