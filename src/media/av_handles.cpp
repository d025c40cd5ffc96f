// Release functions of the FFmpeg holders declared in av_handles.h.
#include "media/av_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

// avformat_close_input takes the pointer's address and nulls only this local copy; unique_ptr has
// already dropped its own.
void AVFormatCloser::operator()(AVFormatContext* context) const { avformat_close_input(&context); }

void AVIOContextFreer::operator()(AVIOContext* context) const {
  // The buffer is freed through the context because FFmpeg may have swapped the one handed to
  // avio_alloc_context. It is freed before the context that points to it.
  av_freep(&context->buffer);
  avio_context_free(&context);
}

void AVCodecContextFreer::operator()(AVCodecContext* context) const {
  avcodec_free_context(&context);
}

void AVFrameFreer::operator()(AVFrame* frame) const { av_frame_free(&frame); }

void AVPacketFreer::operator()(AVPacket* packet) const { av_packet_free(&packet); }

// Unlike the other release calls, sws_freeContext takes the pointer itself, not its address.
void SwsContextFreer::operator()(SwsContext* context) const { sws_freeContext(context); }

void AVBlockFreer::operator()(uint8_t* block) const { av_free(block); }
