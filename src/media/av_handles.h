// Move-only owners of FFmpeg objects: unique_ptr with deleters that call the
// library's own release functions. The FFmpeg types are only declared here, so
// users of the media headers do not see the library.
#pragma once

#include <cstdint>
#include <memory>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwsContext;

struct AVFormatCloser { void operator()(AVFormatContext* context) const; };
// A custom I/O context together with its buffer (which FFmpeg may replace).
struct AVIOContextFreer { void operator()(AVIOContext* context) const; };
struct AVCodecContextFreer { void operator()(AVCodecContext* context) const; };
struct AVFrameFreer { void operator()(AVFrame* frame) const; };
struct AVPacketFreer { void operator()(AVPacket* packet) const; };
struct SwsContextFreer { void operator()(SwsContext* context) const; };
// Blocks from av_malloc.
struct AVBlockFreer { void operator()(uint8_t* block) const; };

using AVFormatHandle = std::unique_ptr<AVFormatContext, AVFormatCloser>;
using AVIOHandle = std::unique_ptr<AVIOContext, AVIOContextFreer>;
using AVCodecHandle = std::unique_ptr<AVCodecContext, AVCodecContextFreer>;
using AVFrameHandle = std::unique_ptr<AVFrame, AVFrameFreer>;
using AVPacketHandle = std::unique_ptr<AVPacket, AVPacketFreer>;
using SwsHandle = std::unique_ptr<SwsContext, SwsContextFreer>;
using AVBlockHandle = std::unique_ptr<uint8_t, AVBlockFreer>;
