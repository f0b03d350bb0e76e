// The media layer's view of the files it writes (see
// platform/files/output_file.h): their errno values as status codes.
#ifndef PLATFORM_MEDIA_OUTPUT_FILE_H_
#define PLATFORM_MEDIA_OUTPUT_FILE_H_

#include <memory>
#include <string>

#include "platform/files/output_file.h"
#include "platform/media/media.h"

namespace media {

/// An errno from creating, writing or renaming an output file: 0 -> 0,
/// ENOENT/ENOTDIR -> -43, EACCES/EPERM/EROFS/ELOOP -> -54, ENOMEM -> -108,
/// anything else (ENOSPC, EIO, ...) -> -36.
Status StatusFromOutputErrno(int err);

/// files::OutputFile::Create as a status: -50 when destination is not an
/// absolute path naming a file, else as StatusFromOutputErrno.
Status CreateOutputFile(const std::string& destination, std::unique_ptr<files::OutputFile>* out,
                        std::string* why = nullptr);

}  // namespace media

#endif  // PLATFORM_MEDIA_OUTPUT_FILE_H_
