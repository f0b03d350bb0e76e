// libavfilter, loaded when a job first builds a filter graph. The library
// and the thirty-odd libraries behind it (speech synthesis, OCR, GPU
// renderers) take longer to load than a whole WAV export or flatten takes
// to run, and only exports that re-encode a picture use a filter. The
// media library is linked without libavfilter (and with --no-undefined, so
// that a filter function used elsewhere and missing here fails the build);
// the functions the layer calls are defined here, hidden from other
// objects, and forward to the library's own, found on the first call.
#include <dlfcn.h>

#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavfilter/version_major.h>
#include <libavutil/error.h>
}

#include "platform/media/media_log.h"

namespace media {
namespace {

struct FilterLibrary {
  bool loaded = false;
  decltype(&::avfilter_get_by_name) get_by_name = nullptr;
  decltype(&::avfilter_graph_alloc) graph_alloc = nullptr;
  decltype(&::avfilter_graph_free) graph_free = nullptr;
  decltype(&::avfilter_graph_create_filter) graph_create_filter = nullptr;
  decltype(&::avfilter_graph_parse_ptr) graph_parse_ptr = nullptr;
  decltype(&::avfilter_graph_config) graph_config = nullptr;
  decltype(&::avfilter_inout_alloc) inout_alloc = nullptr;
  decltype(&::avfilter_inout_free) inout_free = nullptr;
  decltype(&::av_buffersink_get_frame) sink_get_frame = nullptr;
  decltype(&::av_buffersink_get_time_base) sink_get_time_base = nullptr;
  decltype(&::av_buffersink_set_frame_size) sink_set_frame_size = nullptr;
  decltype(&::av_buffersrc_add_frame_flags) src_add_frame_flags = nullptr;
  decltype(&::av_buffersrc_close) src_close = nullptr;
};

template <typename Function>
bool Find(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}

FilterLibrary LoadFilterLibrary() {
  FilterLibrary f;
  const std::string name = "libavfilter.so." + std::to_string(LIBAVFILTER_VERSION_MAJOR);
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  const bool found = library && Find(library, "avfilter_get_by_name", &f.get_by_name) &&
                     Find(library, "avfilter_graph_alloc", &f.graph_alloc) &&
                     Find(library, "avfilter_graph_free", &f.graph_free) &&
                     Find(library, "avfilter_graph_create_filter", &f.graph_create_filter) &&
                     Find(library, "avfilter_graph_parse_ptr", &f.graph_parse_ptr) &&
                     Find(library, "avfilter_graph_config", &f.graph_config) &&
                     Find(library, "avfilter_inout_alloc", &f.inout_alloc) &&
                     Find(library, "avfilter_inout_free", &f.inout_free) &&
                     Find(library, "av_buffersink_get_frame", &f.sink_get_frame) &&
                     Find(library, "av_buffersink_get_time_base", &f.sink_get_time_base) &&
                     Find(library, "av_buffersink_set_frame_size", &f.sink_set_frame_size) &&
                     Find(library, "av_buffersrc_add_frame_flags", &f.src_add_frame_flags) &&
                     Find(library, "av_buffersrc_close", &f.src_close);
  if (!found) {
    const char* why = dlerror();
    LogMediaError("cannot load " + name + ": " + (why ? why : "a function is missing"));
    return FilterLibrary();
  }
  f.loaded = true;
  return f;
}

// Loaded once, by whichever thread asks first.
const FilterLibrary& Filters() {
  static const FilterLibrary library = LoadFilterLibrary();
  return library;
}

}  // namespace
}  // namespace media

using media::Filters;

// Without the library no graph is ever made: the calls that make or find
// objects fail, and the others are never reached with one.
#pragma GCC visibility push(hidden)
extern "C" {

const AVFilter* avfilter_get_by_name(const char* name) {
  return Filters().loaded ? Filters().get_by_name(name) : nullptr;
}

AVFilterGraph* avfilter_graph_alloc(void) { return Filters().loaded ? Filters().graph_alloc() : nullptr; }

void avfilter_graph_free(AVFilterGraph** graph) {
  if (Filters().loaded) Filters().graph_free(graph);
}

int avfilter_graph_create_filter(AVFilterContext** filt_ctx, const AVFilter* filt, const char* name,
                                 const char* args, void* opaque, AVFilterGraph* graph_ctx) {
  if (!Filters().loaded) return AVERROR(ENOSYS);
  return Filters().graph_create_filter(filt_ctx, filt, name, args, opaque, graph_ctx);
}

int avfilter_graph_parse_ptr(AVFilterGraph* graph, const char* filters, AVFilterInOut** inputs,
                             AVFilterInOut** outputs, void* log_ctx) {
  if (!Filters().loaded) return AVERROR(ENOSYS);
  return Filters().graph_parse_ptr(graph, filters, inputs, outputs, log_ctx);
}

int avfilter_graph_config(AVFilterGraph* graphctx, void* log_ctx) {
  return Filters().loaded ? Filters().graph_config(graphctx, log_ctx) : AVERROR(ENOSYS);
}

AVFilterInOut* avfilter_inout_alloc(void) { return Filters().loaded ? Filters().inout_alloc() : nullptr; }

void avfilter_inout_free(AVFilterInOut** inout) {
  if (Filters().loaded) Filters().inout_free(inout);
}

int av_buffersink_get_frame(AVFilterContext* ctx, AVFrame* frame) {
  return Filters().loaded ? Filters().sink_get_frame(ctx, frame) : AVERROR(ENOSYS);
}

AVRational av_buffersink_get_time_base(const AVFilterContext* ctx) {
  return Filters().loaded ? Filters().sink_get_time_base(ctx) : AVRational{0, 1};
}

void av_buffersink_set_frame_size(AVFilterContext* ctx, unsigned frame_size) {
  if (Filters().loaded) Filters().sink_set_frame_size(ctx, frame_size);
}

int av_buffersrc_add_frame_flags(AVFilterContext* buffer_src, AVFrame* frame, int flags) {
  if (!Filters().loaded) return AVERROR(ENOSYS);
  return Filters().src_add_frame_flags(buffer_src, frame, flags);
}

int av_buffersrc_close(AVFilterContext* ctx, int64_t pts, unsigned flags) {
  return Filters().loaded ? Filters().src_close(ctx, pts, flags) : AVERROR(ENOSYS);
}

}  // extern "C"
#pragma GCC visibility pop
