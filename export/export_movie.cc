#include <cmath>
#include <cstdio>

#include "agent_link/messages.h"
#include "agent_link/resources.h"
#include "export/job_media.h"
#include "export/job_params.h"
#include "export/jobs.h"
#include "export/settings_editing.h"
#include "platform/big_endian.h"
#include "platform/fixed_point.h"
#include "platform/media/movie_open.h"

namespace {

// The aperture mode the movie asks for: its 'apmd' user-data item if it has
// one, else clean or classic by its 'visu'/'hamd' property.
void SetApertureMode(media::Media& m, media::Movie& movie) {
  uint32_t mode = 0;
  bool have_mode = false;
  media::UserData* user_data = m.GetMovieUserData(movie);
  std::unique_ptr<media::MemoryBlock> block = m.NewMemoryBlock(4);
  if (user_data && block &&
      m.GetUserDataItem(*user_data, *block, media::kApertureModeProperty.property_id, 1) == 0 &&
      block->size() >= 4) {
    mode = LoadBigEndian32(block->data());
    have_mode = true;
  }
  if (!have_mode) {
    uint8_t has_aperture_modes = 0;
    m.GetMovieProperty(movie, media::kHasApertureModesProperty.property_class,
                       media::kHasApertureModesProperty.property_id, 1, &has_aperture_modes);
    mode = has_aperture_modes ? media::kApertureModeClean : media::kApertureModeClassic;
  }
  m.SetMovieProperty(movie, media::kApertureModeProperty.property_class,
                     media::kApertureModeProperty.property_id, 4, &mode);
}

}  // namespace

media::Status ExportProgress(media::Movie*, int16_t, int16_t operation, media::Fixed percent_done, intptr_t) {
  if (SBCheckForCancel()) return media::kUserCanceled;
  SBSetProgress(float(percent_done) * 1.52587890625e-05f, int32_t(operation));
  return 0;
}

int32_t ExportMovie(plist::Dictionary& job) {
  SBUpdateStatus(protocol::kExportState, -1.0f, -1);
  // The first use of the framework loads it; the parent hears of the job
  // before that.
  media::Media& m = media::Framework();
  media::EnterLocalOnly(m);

  // Held until the job ends, after every handle below: by then the output
  // has replaced it, or it is removed.
  media::OutputPlaceholder placeholder;
  // Declared in reverse order of disposal: on every way out the settings go
  // first, then the exporter, the movie's memory block, the movie and the
  // data reference.
  std::unique_ptr<media::DataRef> data_ref;
  std::unique_ptr<media::Movie> movie;
  std::unique_ptr<media::MemoryBlock> movie_block;
  std::unique_ptr<media::Exporter> exporter;
  std::unique_ptr<media::MemoryBlock> settings;

  const plist::Data* movie_bytes = JobData(job, protocol::kExpMovieIn);
  std::optional<std::string> path = BuildRealPath(job, &placeholder);
  if (!movie_bytes || !path) return -50;

  media::ComponentDescription desc;
  GetComponentDescFromPList(job, &desc);
  const media::Component component = m.FindNextExporter(0, desc);
  if (component) exporter = m.OpenExporter(component);
  if (!exporter) return -50;

  if (m.ExporterCanDo(*exporter, media::kSetExporterPropertySelector) == 1) {
    const uint8_t keep_audio_format = 1;
    m.SetExporterProperty(*exporter, media::kKeepAudioFormatProperty.property_class,
                          media::kKeepAudioFormatProperty.property_id, 1, &keep_audio_format);
  }

  if (movie_bytes->length() == 0) return -50;
  movie_block = CopyToNewBlock(m, *movie_bytes);
  if (!movie_block) return -108;

  if (int32_t status = OpenMovieFromBlock(m, *movie_block, &movie); status != 0) return status;

  SetApertureMode(m, *movie);

  const int32_t width = JobInt32(job, protocol::kExpWidth);
  const int32_t height = JobInt32(job, protocol::kExpHeight);
  const bool sized = width != 0 && height != 0;
  if (sized) {
    media::Rect box = m.GetMovieBox(*movie);
    box.right = int16_t(box.left + width);
    box.bottom = int16_t(box.top + height);
    m.SetMovieBox(*movie, box);
  }

  media::FourCC data_ref_type = 0;
  if (media::Status status = m.NewDataRefFromPath(*path, 0, 0, &data_ref, &data_ref_type); status != 0) {
    return status;
  }

  if (const plist::Data* saved = JobData(job, protocol::kExpSettings)) {
    if (saved->length() == 0) return -50;
    settings = CopyToNewBlock(m, *saved);
    if (!settings) return -108;

    // The movie box carries the size; the saved settings then carry 0 x 0.
    if (sized) SetExportedMovieDimensions(settings.get(), 0, 0);
    int32_t fixed_rate = 0;
    float fps = 0;
    if (plist::ReadNumber(job.Find(protocol::kExpFrameRate), &fps)) fixed_rate = FixedFromFloatTruncated(fps);
    SetExportedMovieFrameRate(settings.get(), fixed_rate);
    if (const plist::Value* rate = job.Find(protocol::kExpVideoDataRate); plist::As<plist::Number>(rate)) {
      SetExportedMovieDataRate(settings.get(), NumberValue(rate));
    }
    if (media::Status status = m.LoadExporterSettings(*exporter, *settings); status != 0) return status;
  }

  m.SetExporterProgressProc(*exporter, ExportProgress, reinterpret_cast<intptr_t>(&job));

  int32_t status = 0;
  if (SBRequestResource(protocol::kResourceCPU)) {
    SBUpdateStatus(protocol::kExportState, 0.0f, -1);
    SBRegisterFile(*path);
    status =
        m.ExportMovieToDataRef(*exporter, *data_ref, data_ref_type, *movie, 0, m.GetMovieDuration(*movie));
    if (status == 0) {
      if (!IsTempOutFile(job)) SBUnregisterFile(*path);
      SBReleaseResource(protocol::kResourceCPU);
    }
  }
  return status;
}
