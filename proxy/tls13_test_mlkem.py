"""ML-KEM-768 encapsulation by an implementation independent of ours, for the TLS test server:
reads an encapsulation key in hex from the command line, prints the ciphertext and the shared
secret in hex."""
import sys

from cryptography.hazmat.primitives.asymmetric import mlkem

public_key = mlkem.MLKEM768PublicKey.from_public_bytes(bytes.fromhex(sys.argv[1]))
shared_secret, ciphertext = public_key.encapsulate()
print(ciphertext.hex(), shared_secret.hex())
