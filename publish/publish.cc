/*
 * Selects the publish step by the job's step name; a missing or non-string name means no step and
 * returns 0.
 */
#include "publish/publish.h"

#include "protocol/job_keys.h"
#include "publish/orvel_script.h"
#include "publish/podcast.h"

int32_t Publish(plist::Dictionary& job) {
  const plist::String* step = plist::As<plist::String>(job.Find(protocol::kPublishStep));
  if (!step) return 0;
  if (step->text() == protocol::kPublishStepScript) return PublishOrvelScript(job);
  if (step->text() == protocol::kPublishStepPodcast) return PublishPodcast(job);
  return 0;
}
