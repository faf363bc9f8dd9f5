// A cipher for a channel's packets, made by the host or the engine's SRTP module. Each call
// transforms one packet from in to out and writes the new length through bytesOut, which on
// entry holds the capacity of out: a cipher whose result would not fit writes nothing and
// reports 0. An output length of 0 or less drops the packet.
#pragma once

class DAVU_encryption
{
public:
    virtual void encrypt(int channel, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) = 0;
    virtual void decrypt(int channel, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) = 0;
    virtual void encrypt_rtcp(int channel, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) = 0;
    virtual void decrypt_rtcp(int channel, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) = 0;

    virtual ~DAVU_encryption() {}
};
