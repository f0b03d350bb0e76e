/*
 * Joins a picture movie and an optional sound movie into one output through the exporter component
 * the job describes. Parameters, exporter and movies are settled first, so a job that lacks one of
 * them returns before "CPU" is requested or the output registered. The path from BuildRealPath
 * becomes a data reference, which the join then writes to.
 */
#include "agent_link/messages.h"
#include "agent_link/resources.h"
#include "export/job_media.h"
#include "export/job_params.h"
#include "export/jobs.h"
#include "platform/media/movie_open.h"

// As the movie export runs, with the join in place of the export: the same
// status messages, output naming, "CPU" request and file registration.
int32_t JoinMovie(plist::Dictionary& job) {
  SBUpdateStatus(protocol::kExportState, -1.0f, -1);
  media::Media& m = media::Framework();
  media::EnterLocalOnly(m);

  // Held until the job ends, after every handle below.
  media::OutputPlaceholder placeholder;
  // Destroyed in reverse order on every return: the exporter goes first, then the blocks, the
  // movies and the data reference.
  std::unique_ptr<media::DataRef> data_ref;
  std::unique_ptr<media::Movie> picture;
  std::unique_ptr<media::Movie> sound;
  std::unique_ptr<media::MemoryBlock> picture_block;
  std::unique_ptr<media::MemoryBlock> sound_block;
  std::unique_ptr<media::Exporter> exporter;

  const plist::Data* picture_bytes = JobData(job, protocol::kExpMovieIn);
  const plist::Data* sound_bytes = JobData(job, protocol::kExpSoundMovieIn);
  std::optional<std::string> path = BuildRealPath(job, &placeholder);
  if (!picture_bytes || !path || picture_bytes->length() == 0) return -50;
  // Sound is optional: without the key, sound stays null and the join gets the picture alone, but
  // a block that is present and empty is refused.
  if (sound_bytes && sound_bytes->length() == 0) return -50;

  media::ComponentDescription desc;
  GetComponentDescFromPList(job, &desc);
  const media::Component component = m.FindNextExporter(0, desc);
  if (component) exporter = m.OpenExporter(component);
  if (!exporter) return -50;

  picture_block = CopyToNewBlock(m, *picture_bytes);
  if (!picture_block) return -108;
  if (int32_t status = OpenMovieFromBlock(m, *picture_block, &picture); status != 0) return status;
  if (sound_bytes) {
    sound_block = CopyToNewBlock(m, *sound_bytes);
    if (!sound_block) return -108;
    if (int32_t status = OpenMovieFromBlock(m, *sound_block, &sound); status != 0) return status;
  }

  media::FourCC data_ref_type = 0;
  if (media::Status status = m.NewDataRefFromPath(*path, 0, 0, &data_ref, &data_ref_type); status != 0) {
    return status;
  }
  m.SetExporterProgressProc(*exporter, ExportProgress, reinterpret_cast<intptr_t>(&job));

  // Stays 0 when "CPU" is refused; nothing is registered or joined then.
  int32_t status = 0;
  if (SBRequestResource(protocol::kResourceCPU)) {
    SBUpdateStatus(protocol::kExportState, 0.0f, -1);
    SBRegisterFile(*path);
    status = m.JoinMoviesToDataRef(*exporter, *picture, sound.get(), *data_ref, data_ref_type);
    if (status == 0) {
      // A temporary output stays registered even after a successful join, as does any output whose
      // join failed.
      if (!IsTempOutFile(job)) SBUnregisterFile(*path);
      SBReleaseResource(protocol::kResourceCPU);
    }
  }
  return status;
}
