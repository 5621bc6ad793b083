#!/usr/bin/env python3
"""Computes the known answers of noise_test.cpp and cookie_test.cpp with Python's own BLAKE2s,
HMAC and the `cryptography` package's X25519 and ChaCha20-Poly1305, independently of the C++
code. Run it to regenerate the expected values after changing the fixed inputs."""
import hashlib
import hmac
import struct

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives import serialization


def H(*parts):
    h = hashlib.blake2s(digest_size=32)
    for p in parts:
        h.update(p)
    return h.digest()


def MAC(key, data):
    return hashlib.blake2s(data, digest_size=16, key=key).digest()


def HMAC(key, data):
    return hmac.new(key, data, hashlib.blake2s).digest()


def KDF(ck, inp, n):
    t0 = HMAC(ck, inp)
    out, prev = [], b""
    for i in range(1, n + 1):
        prev = HMAC(t0, prev + bytes([i]))
        out.append(prev)
    return out


def pub(priv):
    raw = X25519PrivateKey.from_private_bytes(priv).public_key()
    return raw.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def DH(priv, p):
    return X25519PrivateKey.from_private_bytes(priv).exchange(X25519PublicKey.from_public_bytes(p))


def AEAD(key, counter, plain, ad):
    return ChaCha20Poly1305(key).encrypt(b"\0" * 4 + struct.pack("<Q", counter), plain, ad)


def hchacha20(key, nonce):
    def rotl(v, c):
        return ((v << c) & 0xFFFFFFFF) | (v >> (32 - c))

    def qr(s, a, b, c, d):
        s[a] = (s[a] + s[b]) & 0xFFFFFFFF; s[d] = rotl(s[d] ^ s[a], 16)
        s[c] = (s[c] + s[d]) & 0xFFFFFFFF; s[b] = rotl(s[b] ^ s[c], 12)
        s[a] = (s[a] + s[b]) & 0xFFFFFFFF; s[d] = rotl(s[d] ^ s[a], 8)
        s[c] = (s[c] + s[d]) & 0xFFFFFFFF; s[b] = rotl(s[b] ^ s[c], 7)

    s = list(struct.unpack("<4I", b"expand 32-byte k")) + list(struct.unpack("<8I", key)) + \
        list(struct.unpack("<4I", nonce))
    for _ in range(10):
        qr(s, 0, 4, 8, 12); qr(s, 1, 5, 9, 13); qr(s, 2, 6, 10, 14); qr(s, 3, 7, 11, 15)
        qr(s, 0, 5, 10, 15); qr(s, 1, 6, 11, 12); qr(s, 2, 7, 8, 13); qr(s, 3, 4, 9, 14)
    return struct.pack("<8I", *(s[0:4] + s[12:16]))


def XAEAD(key, nonce, plain, ad):
    return ChaCha20Poly1305(hchacha20(key, nonce[:16])).encrypt(b"\0" * 4 + nonce[16:], plain, ad)


def fixed(byte):
    return bytes([byte]) * 32


i_static, r_static = fixed(0x11), fixed(0x22)
i_eph, r_eph = fixed(0x33), fixed(0x44)
psk = fixed(0x55)
timestamp = bytes.fromhex("400000006553f1000000002a")
i_index, r_index = 0x01020304, 0x0A0B0C0D

ck = H(b"Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s")
h = H(ck, b"WireGuard v1 zx2c4 Jason@zx2c4.com")
h = H(h, pub(r_static))
e = pub(i_eph)
ck = KDF(ck, e, 1)[0]
h = H(h, e)
ck, k = KDF(ck, DH(i_eph, pub(r_static)), 2)
static = AEAD(k, 0, pub(i_static), h)
h = H(h, static)
ck, k = KDF(ck, DH(i_static, pub(r_static)), 2)
ts = AEAD(k, 0, timestamp, h)
h = H(h, ts)
init = struct.pack("<II", 1, i_index) + e + static + ts
init += MAC(H(b"mac1----", pub(r_static)), init) + b"\0" * 16

e = pub(r_eph)
ck = KDF(ck, e, 1)[0]
h = H(h, e)
ck = KDF(ck, DH(r_eph, pub(i_eph)), 1)[0]
ck = KDF(ck, DH(r_eph, pub(i_static)), 1)[0]
ck, t, k = KDF(ck, psk, 3)
h = H(h, t)
empty = AEAD(k, 0, b"", h)
h = H(h, empty)
resp = struct.pack("<III", 2, r_index, i_index) + e + empty
resp += MAC(H(b"mac1----", pub(i_static)), resp) + b"\0" * 16
t_send_i, t_recv_i = KDF(ck, b"", 2)

print("initiation", init.hex())
print("response", resp.hex())
print("initiator_send", t_send_i.hex())
print("initiator_recv", t_recv_i.hex())

# The cookie reply the responder sends, under load, to that initiation from 192.0.2.1:51820.
secret = fixed(0x66)
nonce = bytes(range(24))
source = bytes([192, 0, 2, 1]) + struct.pack(">H", 51820)
cookie = MAC(secret, source)
reply = struct.pack("<II", 3, i_index) + nonce + XAEAD(H(b"cookie--", pub(r_static)), nonce, cookie,
                                                       init[116:132])
print("cookie_reply", reply.hex())
# The initiation again, now carrying mac2 from that cookie.
print("mac2", MAC(cookie, init[:132]).hex())
