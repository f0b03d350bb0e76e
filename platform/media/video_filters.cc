#include "platform/media/video_filters.h"

#include <cstdio>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/pixdesc.h>
}

namespace media {
namespace {

bool IsHdrTransfer(AVColorTransferCharacteristic t) {
  return t == AVCOL_TRC_SMPTE2084 || t == AVCOL_TRC_ARIB_STD_B67;
}

bool IsRgb(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

int BitDepth(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d ? d->comp[0].depth : 8;
}

// Full-range YUV; the JPEG formats are full range whatever the frame's
// label says. (RGB is always full range, and swscale knows it.)
bool IsFullRange(const VideoFilterSource& s) {
  if (IsRgb(s.format)) return false;
  return s.colour.range == AVCOL_RANGE_JPEG || s.format == AV_PIX_FMT_YUVJ420P ||
         s.format == AV_PIX_FMT_YUVJ422P || s.format == AV_PIX_FMT_YUVJ444P ||
         s.format == AV_PIX_FMT_YUVJ440P || s.format == AV_PIX_FMT_YUVJ411P;
}

// What players assume of an unlabelled picture: BT.709 for HD sizes,
// BT.601 (625 or 525 lines) for standard definition.
bool IsHd(const VideoFilterSource& s) { return s.width >= 1280 || s.height > 576; }

AVColorPrimaries GuessPrimaries(const VideoFilterSource& s) {
  if (IsHd(s)) return AVCOL_PRI_BT709;
  if (s.height == 576) return AVCOL_PRI_BT470BG;
  if (s.height == 480 || s.height == 486) return AVCOL_PRI_SMPTE170M;
  return AVCOL_PRI_BT709;
}

AVColorSpace GuessMatrix(const VideoFilterSource& s) {
  if (IsHd(s)) return AVCOL_SPC_BT709;
  return s.height == 576 ? AVCOL_SPC_BT470BG : AVCOL_SPC_SMPTE170M;
}

// The labels of what the chain hands the encoder, without tone mapping.
ColourDescription KeptColour(const VideoFilterSource& s) {
  ColourDescription c = s.colour;
  if (IsRgb(s.format) || c.matrix == AVCOL_SPC_RGB) {
    c.matrix = AVCOL_SPC_SMPTE170M;  // swscale's RGB to YUV is BT.601
  } else if (c.matrix == AVCOL_SPC_UNSPECIFIED || c.matrix == AVCOL_SPC_RESERVED) {
    c.matrix = GuessMatrix(s);
  }
  if (c.primaries == AVCOL_PRI_UNSPECIFIED || c.primaries == AVCOL_PRI_RESERVED ||
      c.primaries == AVCOL_PRI_RESERVED0) {
    c.primaries = GuessPrimaries(s);
  }
  if (c.transfer == AVCOL_TRC_UNSPECIFIED || c.transfer == AVCOL_TRC_RESERVED ||
      c.transfer == AVCOL_TRC_RESERVED0) {
    c.transfer = AVCOL_TRC_BT709;
  }
  c.range = AVCOL_RANGE_MPEG;
  return c;
}

// zscale's names for the source's primaries and matrix, BT.2020 when the
// source leaves them open or names one zscale does not know.
const char* ZscalePrimaries(AVColorPrimaries p) {
  switch (p) {
    case AVCOL_PRI_BT709:
    case AVCOL_PRI_SMPTE432:
    case AVCOL_PRI_SMPTE431:
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_BT470BG:
      return av_color_primaries_name(p);
    default:
      return "bt2020";
  }
}

const char* ZscaleMatrix(AVColorSpace m) {
  switch (m) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_BT2020_CL:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_BT470BG:
      return av_color_space_name(m);
    default:
      return "bt2020nc";
  }
}

// One frame per frame (send_frame). Frames flagged interlaced carry their
// own field order; a stream that says it is interlaced while its frames do
// not is deinterlaced throughout, in the order the stream gives (the
// second letter of TB and BT is the field shown first).
std::string Deinterlacer(const VideoFilterSource& s) {
  if (s.interlaced_frame) return "yadif=mode=send_frame:parity=auto:deint=interlaced";
  switch (s.field_order) {
    case AV_FIELD_TT:
    case AV_FIELD_BT:
      return "yadif=mode=send_frame:parity=tff:deint=all";
    case AV_FIELD_BB:
    case AV_FIELD_TB:
      return "yadif=mode=send_frame:parity=bff:deint=all";
    default:
      return "";
  }
}

}  // namespace

bool FilterInFfmpeg(const char* name) { return avfilter_get_by_name(name) != nullptr; }

VideoFilterSource VideoFilterSourceOf(const AVCodecParameters& stream) {
  VideoFilterSource s;
  s.width = stream.width;
  s.height = stream.height;
  s.format = AVPixelFormat(stream.format);
  s.field_order = stream.field_order;
  s.colour = {stream.color_primaries, stream.color_trc, stream.color_space, stream.color_range};
  return s;
}

VideoFilterPlan PlanVideoFilters(const VideoFilterSource& source, const VideoFilterSpec& target,
                                 FilterAvailable available) {
  VideoFilterPlan plan;
  std::string chain;
  auto add = [&chain](const std::string& filter) {
    if (!chain.empty()) chain += ",";
    chain += filter;
  };
  const std::string deinterlace = Deinterlacer(source);
  plan.deinterlace = !deinterlace.empty();
  if (plan.deinterlace) add(deinterlace);
  char text[512];
  if (target.frame_rate.num > 0 && target.frame_rate.den > 0) {
    snprintf(text, sizeof text, "fps=fps=%d/%d", target.frame_rate.num, target.frame_rate.den);
    add(text);
  }
  switch (target.rotation) {
    case 90:
      add("transpose=dir=clock");
      break;
    case 180:
      add("hflip,vflip");
      break;
    case 270:
      add("transpose=dir=cclock");
      break;
    default:
      break;
  }
  plan.colour = KeptColour(source);
  plan.tone_map = IsHdrTransfer(source.colour.transfer) && BitDepth(target.pixel_format) <= 8 &&
                  available("zscale") && available("tonemap");
  if (plan.tone_map) {
    // To linear light at 100 nits, BT.709 primaries, Hable's curve, then
    // back to BT.709 limited-range YUV.
    snprintf(text, sizeof text,
             "zscale=tin=%s:pin=%s:min=%s:rin=%s:t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
             "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=limited,format=pix_fmts=%s",
             av_color_transfer_name(source.colour.transfer), ZscalePrimaries(source.colour.primaries),
             ZscaleMatrix(source.colour.matrix), IsFullRange(source) ? "full" : "limited",
             av_get_pix_fmt_name(target.pixel_format));
    add(text);
    plan.colour = {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
  }
  // A full-range source is brought to the limited range the label says;
  // swscale does so for the JPEG formats by itself, not for a full-range
  // label on an ordinary format.
  const bool to_limited = !plan.tone_map && IsFullRange(source);
  snprintf(text, sizeof text, "scale=w=%d:h=%d%s", target.width, target.height,
           to_limited ? ":in_range=full:out_range=limited" : "");
  add(text);
  if (target.square_pixels) add("setsar=1");
  add(std::string("format=pix_fmts=") + av_get_pix_fmt_name(target.pixel_format));
  plan.chain = chain;
  return plan;
}

}  // namespace media
