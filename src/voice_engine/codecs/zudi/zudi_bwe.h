// zUDI bandwidth estimator (receive-side bottleneck and jitter, the far end's reported rate and
// delay) and the rate model of the sending buffer, with the rate-driven frame-length and SNR rules
// and the coding of the bandwidth index. Time stamps are 16 kHz sample counts.
#pragma once

#include <stdint.h>

#include "voice_engine/codecs/zudi/zudi_coder.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct zudifix_bw_estimator_
    {
        int16_t last_frame_ms;
        uint16_t last_seq;
        uint32_t last_send_ts;
        uint32_t last_arrival_ts;
        uint16_t last_packet_rate;  // bit/s with headers
        uint32_t update_ts;
        uint32_t reduction_ts;
        int32_t update_count;   // <= 0 while starting up
        uint32_t rec_bw;        // bit/s without headers
        uint32_t rec_bw_inv;    // 2^30 / (rec_bw + rec_header_rate)
        uint32_t rec_bw_avg;    // Q5
        uint32_t rec_bw_avg_q;  // Q7
        uint32_t min_bw_inv;
        uint32_t max_bw_inv;
        int32_t rec_jitter;  // Q15 ms
        int32_t rec_jitter_short;
        int32_t rec_jitter_short_abs;
        int32_t rec_max_delay;
        int32_t rec_max_delay_avg_q;  // Q9 ms
        int16_t rec_header_rate;
        uint32_t send_bw_avg;        // Q7
        int32_t send_max_delay_avg;  // Q9 ms
        int16_t rec_packet_count;
        int16_t high_speed_rec;
        int16_t high_speed_rec_count;
        int16_t in_wait_period;
        uint32_t wait_period_start;
        int16_t high_speed_send_count;
        int16_t high_speed_send;
    } zudifix_bw_estimator;

    typedef struct zudifix_rate_model_
    {
        int16_t prev_exceed;
        int16_t exceed_ago;  // ms
        int16_t burst_count;
        int16_t init_count;
        int16_t still_buffered;  // ms, 0-2000
    } zudifix_rate_model;

    int16_t DAVU_ZUDIFIX_bweInit(zudifix_bw_estimator* pBwe);
    // 0, or -6240 for an index above 23 (nothing changed).
    int16_t DAVU_ZUDIFIX_bweUpdate(zudifix_bw_estimator* pBwe, uint16_t uSeq, int16_t sFrameMs, uint32_t uSendTs,
                                   uint32_t uArrivalTs, int16_t sPacketBytes, uint16_t uIndex);
    int16_t DAVU_ZUDIFIX_bweGetSendBw(const zudifix_bw_estimator* pBwe);
    int16_t DAVU_ZUDIFIX_bweGetSendMd(const zudifix_bw_estimator* pBwe);
    uint16_t DAVU_ZUDIFIX_bweIndex2Send(zudifix_bw_estimator* pBwe);

    void DAVU_ZUDIFIX_initRate(zudifix_rate_model* pModel);
    int16_t DAVU_ZUDIFIX_getMinBytes(zudifix_rate_model* pModel, int16_t sStreamBytes, int16_t sFrameSamples,
                                     int16_t sBottleneck, int16_t sMaxDelay);
    void DAVU_ZUDIFIX_updateRateModel(zudifix_rate_model* pModel, int16_t sStreamBytes, int16_t sFrameSamples,
                                      int16_t sBottleneck);
    int16_t DAVU_ZUDIFIX_getNewFramelength(int16_t sBottleneck, int16_t sCurrentFrameSamples);
    int16_t DAVU_ZUDIFIX_getSNR(int16_t sRate, int16_t sFrameSamples);

    int16_t DAVU_ZUDIFIX_encode_ReceiveBW(const int16_t* psIndex, zudifix_bitstream_writer* pWriter);
    // The byte count, or -6650 (also for a symbol outside 0-23).
    int16_t DAVU_ZUDIFIX_decode_SendBW(zudifix_bitstream_reader* pReader, int16_t* psIndex);

#ifdef __cplusplus
}
#endif
