#include "agent_link/messages.h"
#include "agent_link/resources.h"
#include "export/job_media.h"
#include "export/job_params.h"
#include "export/jobs.h"
#include "platform/media/movie_open.h"

namespace {

using media::Code;

constexpr int32_t kFlattenFlags = 0x41;  // movie header first, self-contained
constexpr media::FourCC kCreator = Code("RVLX");
constexpr int16_t kScript = -1;
constexpr int32_t kCreateFlags = int32_t(0x90000000);

// Everything after the "CPU" request; "CPU" is given back by the caller on
// every path.
int32_t Flatten(plist::Dictionary& job, const plist::Data& movie_bytes, const std::string& path) {
  SBUpdateStatus(protocol::kExportState, -1.0f, -1);
  media::Media& m = media::Framework();
  media::EnterLocalOnly(m);

  // Declared in reverse order of disposal: on every way out the movie goes
  // first, then the flattened movie, the data reference and the block.
  std::unique_ptr<media::MemoryBlock> block = CopyToNewBlock(m, movie_bytes);
  std::unique_ptr<media::DataRef> data_ref;
  std::unique_ptr<media::Movie> flattened;
  std::unique_ptr<media::Movie> movie;
  if (!block) return -108;

  if (int32_t status = OpenMovieFromBlock(m, *block, &movie); status != 0) return status;

  m.SetMovieProgressProc(*movie, ExportProgress, reinterpret_cast<intptr_t>(&job));
  SBRegisterFile(path);

  media::FourCC data_ref_type = 0;
  if (media::Status status = m.NewDataRefFromPath(path, 0, 0, &data_ref, &data_ref_type); status != 0) {
    return status;
  }
  if (!data_ref) return -50;

  flattened = m.FlattenMovieToDataRef(*movie, kFlattenFlags, *data_ref, data_ref_type, kCreator, kScript,
                                      kCreateFlags);
  const int32_t status = flattened ? 0 : int32_t(m.GetMoviesError());
  if (!IsTempOutFile(job)) SBUnregisterFile(path);
  return status;
}

}  // namespace

int32_t FlattenMovie(plist::Dictionary& job) {
  const plist::Data* movie_bytes = JobData(job, protocol::kExpMovieIn);
  // Held until the job ends: by then the output has replaced it, or it is
  // removed.
  media::OutputPlaceholder placeholder;
  std::optional<std::string> path = BuildRealPath(job, &placeholder);
  if (!movie_bytes || !path) return -50;

  int32_t status = 0;
  if (SBRequestResource(protocol::kResourceCPU)) status = Flatten(job, *movie_bytes, *path);
  SBReleaseResource(protocol::kResourceCPU);
  return status;
}
