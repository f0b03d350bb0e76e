/*
 * Turns the errno of creating an output file into a Status, through one table that covers all but
 * EINVAL.
 */
#include "platform/media/output_file.h"

#include <cerrno>

namespace media {

Status StatusFromOutputErrno(int err) {
  switch (err) {
    case 0:
      return kNoErr;
    case ENOENT:
    case ENOTDIR:
      return kDirNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:  // a symlink where the output goes: never followed
      return kPermissionErr;
    case ENOMEM:
      return kMemFullErr;
    default:
      return kIoErr;
  }
}

Status CreateOutputFile(const std::string& destination, std::unique_ptr<files::OutputFile>* out,
                        std::string* why) {
  const int err = files::OutputFile::Create(destination, out, why);
  // EINVAL is caught first, since the switch would send it to its default and report kIoErr.
  return err == EINVAL ? kParamErr : StatusFromOutputErrno(err);
}

}  // namespace media
