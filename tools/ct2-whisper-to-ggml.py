#!/usr/bin/env python3
"""Converts a Whisper model in CTranslate2 format to a whisper.cpp ggml file.

Usage: ct2-whisper-to-ggml.py MODEL_DIR OUTPUT_FILE

MODEL_DIR holds model.bin (the CTranslate2 variables), config.json and
vocabulary.txt. The ggml file holds the hyper-parameters, the mel filter bank,
the byte-level vocabulary and the weights under the names whisper.cpp loads.

CTranslate2 fuses the attention projections (query, key and value of self
attention; key and value of cross attention) into one matrix each; they are
split here. whisper.cpp has no key bias: CTranslate2 stores zeros there, and a
key bias would not change the attention weights anyway (it adds the same value
to every score of a query), so it is dropped.
"""

import json
import os
import struct
import sys

import numpy as np

GGML_MAGIC = 0x67676D6C
CT2_BINARY_VERSION = 6
# CTranslate2 data type ids, in the order of its DataType enum.
CT2_DTYPES = {0: np.float32, 1: np.int8, 2: np.int16, 3: np.int32, 4: np.float16}
# Ordinary byte-pair tokens before <|endoftext|>; whisper.cpp adds the special
# ones itself. The English-only vocabulary has 50,256 of them (51,864 entries in
# all), the multilingual one 50,257 (51,865 in all, token 50,256 being empty).
TEXT_TOKENS_BY_VOCABULARY = {51864: 50256, 51865: 50257}
SAMPLE_RATE = 16000
N_FFT = 400


class ConversionError(Exception):
    pass


def read_ct2_model(path):
    """Returns {name: numpy array} and {alias: target} from a model.bin."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 0

    def take(n):
        nonlocal pos
        if pos + n > len(data):
            raise ConversionError(f"{path}: truncated at byte {pos}")
        chunk = data[pos:pos + n]
        pos += n
        return chunk

    def u32():
        return struct.unpack("<I", take(4))[0]

    def string():
        length = struct.unpack("<H", take(2))[0]
        return take(length)[:-1].decode("utf-8")

    version = u32()
    if version != CT2_BINARY_VERSION:
        raise ConversionError(f"{path}: unsupported CTranslate2 binary version {version}")
    spec = string()
    if spec != "WhisperSpec":
        raise ConversionError(f"{path}: not a Whisper model ({spec})")
    u32()  # spec revision
    variables = {}
    for _ in range(u32()):
        name = string()
        rank = take(1)[0]
        shape = [u32() for _ in range(rank)]
        dtype_id = take(1)[0]
        nbytes = u32()
        raw = take(nbytes)
        if dtype_id not in CT2_DTYPES:
            raise ConversionError(f"{name}: unsupported data type {dtype_id}")
        variables[name] = np.frombuffer(raw, dtype=CT2_DTYPES[dtype_id]).reshape(shape)
    aliases = {}
    for _ in range(u32()):
        alias = string()
        aliases[alias] = string()
    return variables, aliases


def bytes_to_unicode():
    """GPT-2's reversible map from bytes to printable characters."""
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + list(range(ord("®"), ord("ÿ") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return dict(zip(bs, [chr(c) for c in cs]))


def read_vocabulary(path, n_vocab):
    """Returns the ordinary tokens as bytes, for a model of n_vocab entries."""
    decoder = {v: k for k, v in bytes_to_unicode().items()}
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()  # the final newline
    n_text = TEXT_TOKENS_BY_VOCABULARY.get(n_vocab)
    if n_text is None:
        raise ConversionError(f"unsupported vocabulary size {n_vocab} (expected 51864 or 51865)")
    if len(lines) != n_vocab or lines[n_text] != "<|endoftext|>":
        raise ConversionError(f"{path}: not a Whisper byte-level vocabulary of {n_vocab} entries")
    tokens = []
    for i, token in enumerate(lines[:n_text]):
        try:
            tokens.append(bytes(decoder[c] for c in token))
        except KeyError as error:
            raise ConversionError(f"{path}: token {i} has a character outside the byte alphabet") from error
    return tokens


def hz_to_mel(f):
    # Slaney's scale: linear below 1 kHz, logarithmic above.
    f = np.asanyarray(f, dtype=np.float64)
    f_sp = 200.0 / 3
    mels = f / f_sp
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    return np.where(f >= min_log_hz, min_log_mel + np.log(np.maximum(f, 1e-10) / min_log_hz) / logstep, mels)


def mel_to_hz(m):
    m = np.asanyarray(m, dtype=np.float64)
    f_sp = 200.0 / 3
    freqs = f_sp * m
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    return np.where(m >= min_log_mel, min_log_hz * np.exp(logstep * (m - min_log_mel)), freqs)


def mel_filters(n_mels):
    """The area-normalised triangular mel filter bank Whisper was trained with."""
    fft_freqs = np.fft.rfftfreq(n=N_FFT, d=1.0 / SAMPLE_RATE)
    mel_f = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2.0), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = np.subtract.outer(mel_f, fft_freqs)
    weights = np.zeros((n_mels, len(fft_freqs)), dtype=np.float64)
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_f[2:n_mels + 2] - mel_f[:n_mels]))[:, np.newaxis]
    return weights.astype(np.float32)


def scalar(variables, name):
    return int(np.asarray(variables[name]).reshape(-1)[0])


def layer_count(variables, prefix):
    n = 0
    while f"{prefix}/layer_{n}/ffn/linear_0/weight" in variables:
        n += 1
    return n


def ggml_tensors(v):
    """Yields (ggml name, array) in the order whisper.cpp's converter writes them."""
    def split(array, parts):
        return np.split(array, parts, axis=0)

    yield "encoder.positional_embedding", v["encoder/position_encodings/encodings"]
    yield "encoder.conv1.weight", v["encoder/conv1/weight"]
    yield "encoder.conv1.bias", v["encoder/conv1/bias"].reshape(-1, 1)
    yield "encoder.conv2.weight", v["encoder/conv2/weight"]
    yield "encoder.conv2.bias", v["encoder/conv2/bias"].reshape(-1, 1)
    for i in range(layer_count(v, "encoder")):
        src, dst = f"encoder/layer_{i}", f"encoder.blocks.{i}"
        q, k, w = split(v[f"{src}/self_attention/linear_0/weight"], 3)
        qb, _, wb = split(v[f"{src}/self_attention/linear_0/bias"], 3)
        yield f"{dst}.attn.query.weight", q
        yield f"{dst}.attn.query.bias", qb
        yield f"{dst}.attn.key.weight", k
        yield f"{dst}.attn.value.weight", w
        yield f"{dst}.attn.value.bias", wb
        yield f"{dst}.attn.out.weight", v[f"{src}/self_attention/linear_1/weight"]
        yield f"{dst}.attn.out.bias", v[f"{src}/self_attention/linear_1/bias"]
        yield f"{dst}.attn_ln.weight", v[f"{src}/self_attention/layer_norm/gamma"]
        yield f"{dst}.attn_ln.bias", v[f"{src}/self_attention/layer_norm/beta"]
        yield f"{dst}.mlp.0.weight", v[f"{src}/ffn/linear_0/weight"]
        yield f"{dst}.mlp.0.bias", v[f"{src}/ffn/linear_0/bias"]
        yield f"{dst}.mlp.2.weight", v[f"{src}/ffn/linear_1/weight"]
        yield f"{dst}.mlp.2.bias", v[f"{src}/ffn/linear_1/bias"]
        yield f"{dst}.mlp_ln.weight", v[f"{src}/ffn/layer_norm/gamma"]
        yield f"{dst}.mlp_ln.bias", v[f"{src}/ffn/layer_norm/beta"]
    yield "encoder.ln_post.weight", v["encoder/layer_norm/gamma"]
    yield "encoder.ln_post.bias", v["encoder/layer_norm/beta"]

    yield "decoder.positional_embedding", v["decoder/position_encodings/encodings"]
    yield "decoder.token_embedding.weight", v["decoder/embeddings/weight"]
    for i in range(layer_count(v, "decoder")):
        src, dst = f"decoder/layer_{i}", f"decoder.blocks.{i}"
        q, k, w = split(v[f"{src}/self_attention/linear_0/weight"], 3)
        qb, _, wb = split(v[f"{src}/self_attention/linear_0/bias"], 3)
        yield f"{dst}.attn.query.weight", q
        yield f"{dst}.attn.query.bias", qb
        yield f"{dst}.attn.key.weight", k
        yield f"{dst}.attn.value.weight", w
        yield f"{dst}.attn.value.bias", wb
        yield f"{dst}.attn.out.weight", v[f"{src}/self_attention/linear_1/weight"]
        yield f"{dst}.attn.out.bias", v[f"{src}/self_attention/linear_1/bias"]
        yield f"{dst}.attn_ln.weight", v[f"{src}/self_attention/layer_norm/gamma"]
        yield f"{dst}.attn_ln.bias", v[f"{src}/self_attention/layer_norm/beta"]
        ck, cw = split(v[f"{src}/attention/linear_1/weight"], 2)
        _, cwb = split(v[f"{src}/attention/linear_1/bias"], 2)
        yield f"{dst}.cross_attn.query.weight", v[f"{src}/attention/linear_0/weight"]
        yield f"{dst}.cross_attn.query.bias", v[f"{src}/attention/linear_0/bias"]
        yield f"{dst}.cross_attn.key.weight", ck
        yield f"{dst}.cross_attn.value.weight", cw
        yield f"{dst}.cross_attn.value.bias", cwb
        yield f"{dst}.cross_attn.out.weight", v[f"{src}/attention/linear_2/weight"]
        yield f"{dst}.cross_attn.out.bias", v[f"{src}/attention/linear_2/bias"]
        yield f"{dst}.cross_attn_ln.weight", v[f"{src}/attention/layer_norm/gamma"]
        yield f"{dst}.cross_attn_ln.bias", v[f"{src}/attention/layer_norm/beta"]
        yield f"{dst}.mlp.0.weight", v[f"{src}/ffn/linear_0/weight"]
        yield f"{dst}.mlp.0.bias", v[f"{src}/ffn/linear_0/bias"]
        yield f"{dst}.mlp.2.weight", v[f"{src}/ffn/linear_1/weight"]
        yield f"{dst}.mlp.2.bias", v[f"{src}/ffn/linear_1/bias"]
        yield f"{dst}.mlp_ln.weight", v[f"{src}/ffn/layer_norm/gamma"]
        yield f"{dst}.mlp_ln.bias", v[f"{src}/ffn/layer_norm/beta"]
    yield "decoder.ln.weight", v["decoder/layer_norm/gamma"]
    yield "decoder.ln.bias", v["decoder/layer_norm/beta"]


def keeps_float32(name, array):
    # whisper.cpp wants biases, norms, conv biases and positional embeddings in f32.
    return array.ndim < 2 or name.endswith("conv1.bias") or name.endswith("conv2.bias") or name.endswith("positional_embedding")


def convert(model_dir, output):
    variables, aliases = read_ct2_model(os.path.join(model_dir, "model.bin"))
    for alias, target in aliases.items():
        variables.setdefault(alias, variables[target])
    n_vocab, n_state = variables["decoder/embeddings/weight"].shape
    tokens = read_vocabulary(os.path.join(model_dir, "vocabulary.txt"), n_vocab)
    with open(os.path.join(model_dir, "config.json"), encoding="utf-8") as f:
        json.load(f)  # present and well-formed; its suppression lists are whisper.cpp's built-ins

    n_mels = variables["encoder/conv1/weight"].shape[1]
    hparams = [
        n_vocab,
        variables["encoder/position_encodings/encodings"].shape[0],
        n_state,
        scalar(variables, "encoder/num_heads"),
        layer_count(variables, "encoder"),
        variables["decoder/position_encodings/encodings"].shape[0],
        variables["decoder/position_encodings/encodings"].shape[1],
        scalar(variables, "decoder/num_heads"),
        layer_count(variables, "decoder"),
        n_mels,
        1,  # mostly float16
    ]
    filters = mel_filters(n_mels)

    partial = output + ".partial"
    with open(partial, "wb") as out:
        out.write(struct.pack("<i", GGML_MAGIC))
        out.write(struct.pack("<11i", *hparams))
        out.write(struct.pack("<ii", *filters.shape))
        out.write(filters.astype("<f4").tobytes())
        out.write(struct.pack("<i", len(tokens)))
        for token in tokens:
            out.write(struct.pack("<i", len(token)))
            out.write(token)
        for name, array in ggml_tensors(variables):
            if keeps_float32(name, array):
                data, ftype = array.astype("<f4"), 0
            else:
                data, ftype = array.astype("<f2"), 1
            encoded = name.encode("utf-8")
            out.write(struct.pack("<iii", data.ndim, len(encoded), ftype))
            out.write(struct.pack(f"<{data.ndim}i", *reversed(data.shape)))
            out.write(encoded)
            out.write(np.ascontiguousarray(data).tobytes())
    os.replace(partial, output)


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    try:
        convert(sys.argv[1], sys.argv[2])
    except (ConversionError, KeyError, OSError) as error:
        print(f"ct2-whisper-to-ggml: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
