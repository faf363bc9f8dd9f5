#!/usr/bin/env bash
# Makes the certificates the certificate tests read, in the folder given as $1:
#   root.pem  self-signed CA (EC P-256, SHA-256), basicConstraints critical CA:TRUE pathlen:1,
#             valid for 10000 days, so its end falls after 2049 (a GeneralizedTime)
#   int.pem   intermediate CA issued by root, pathlen:0
#   leaf.pem  end entity issued by int: two common names, SAN with DNS, IP, e-mail and URI names,
#             key usage, extended key usage, Netscape type, issuer alternative name, and one
#             extension of a private type
#   other.pem unrelated self-signed certificate
#   rsa256.pem, rsa1.pem  self-signed RSA-2048 certificates signed with SHA-256 and SHA-1
#   twin.pem  self-signed; the leaf's subject but another e-mail address, and the leaf's private
#             extension with other content
#   basic_noca.pem  self-signed, the leaf's key usages but critical, basic constraints without CA
set -euo pipefail
cd "$1"

ec_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

ec_key root.key
ec_key int.key
ec_key leaf.key
ec_key other.key
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key 2>/dev/null

openssl req -x509 -new -key root.key -sha256 -days 10000 -set_serial 0x1001 \
  -subj "/C=CA/ST=Quebec/L=Montreal/O=Kavelo Test/OU=Root Unit/CN=Kavelo Test Root" \
  -addext "basicConstraints=critical,CA:TRUE,pathlen:1" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "subjectKeyIdentifier=hash" -out root.pem

cat > int.ext <<'EXT'
basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign,digitalSignature
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT
openssl req -new -key int.key -subj "/C=CA/O=Kavelo Test/OU=Intermediate Unit/CN=Kavelo Test Intermediate" -out int.csr
openssl x509 -req -in int.csr -CA root.pem -CAkey root.key -set_serial 0x2002 -days 1825 -sha256 \
  -extfile int.ext -out int.pem 2>/dev/null

cat > leaf.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth,clientAuth
subjectAltName=DNS:sip.example.com,IP:192.0.2.10,email:admin@example.com,URI:sip:proxy.example.com
nsCertType=server,client
issuerAltName=DNS:ca.example.com
1.3.6.1.4.1.55555.1=ASN1:UTF8String:kavelo
EXT
openssl req -new -key leaf.key \
  -subj "/C=CA/L=Laval/O=Kavelo Test/CN=sip.example.com/CN=alt.example.com/emailAddress=ops@example.com" \
  -out leaf.csr
openssl x509 -req -in leaf.csr -CA int.pem -CAkey int.key -set_serial 0x00a1b2c3d4e5 -days 397 -sha256 \
  -extfile leaf.ext -out leaf.pem 2>/dev/null

openssl req -x509 -new -key other.key -sha256 -days 30 -set_serial 7 -subj "/O=Elsewhere/CN=Unrelated" \
  -out other.pem

openssl req -x509 -new -key rsa.key -sha256 -days 30 -set_serial 8 -subj "/CN=RSA SHA-256" -out rsa256.pem
openssl req -x509 -new -key rsa.key -sha1 -days 30 -set_serial 9 -subj "/CN=RSA SHA-1" -out rsa1.pem

openssl req -x509 -new -key other.key -sha256 -days 30 -set_serial 10 -subj "/CN=No CA" \
  -addext "keyUsage=critical,digitalSignature,keyEncipherment" -addext "basicConstraints=CA:FALSE" \
  -out basic_noca.pem

openssl req -x509 -new -key other.key -sha256 -days 30 -set_serial 11 \
  -subj "/C=CA/L=Laval/O=Kavelo Test/CN=sip.example.com/CN=alt.example.com/emailAddress=other@example.com" \
  -addext "1.3.6.1.4.1.55555.1=ASN1:UTF8String:different" -out twin.pem

for c in root int leaf other rsa256 rsa1 basic_noca twin; do
  openssl x509 -in "$c.pem" -outform DER -out "$c.der"
done
