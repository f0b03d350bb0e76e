#include "platform/kernel/smaps.h"

#include <cstring>

#include "platform/kernel/proc_file.h"

namespace kernel {
namespace {

// Lower case only, which is what tells the lines apart: a header begins with a lower-case hex
// address, a key such as AnonHugePages with a capital.
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Consumes the leading hex digits and leaves *text at the first other character: "1f-" gives 1 *
// 16 + 15 = 31 and leaves "-". Without a digit it returns 0 and consumes nothing.
uint64_t ScanHex(std::string_view* text) {
  size_t i = 0;
  uint64_t value = 0;
  while (i < text->size() && IsHex((*text)[i])) {
    const char c = (*text)[i];
    value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    ++i;
  }
  text->remove_prefix(i);
  return value;
}

uint32_t Mix32(uint64_t a, uint64_t b) {
  // splitmix64 finaliser over both words; the high half is folded into the id.
  uint64_t x = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2));
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<uint32_t>(x ^ (x >> 32));
}

struct Fields {
  uint64_t pss_kb = 0, private_kb = 0, shared_kb = 0;
};

bool StartsWith(const char* at, const char* end, std::string_view prefix) {
  return static_cast<size_t>(end - at) >= prefix.size() && std::memcmp(at, prefix.data(), prefix.size()) == 0;
}

// The number after the spaces at `at`.
uint64_t Number(const char* at, const char* end) {
  while (at < end && *at == ' ') ++at;
  uint64_t value = 0;
  for (; at < end && *at >= '0' && *at <= '9'; ++at) value = value * 10 + static_cast<uint64_t>(*at - '0');
  return value;
}

// Adds the value of a "Private_" or "Shared_" line whose key goes on at `at` to `*kb`, when the key
// is one of the three kinds of resident pages.
void AddPages(const char* at, const char* end, uint64_t* kb) {
  if (StartsWith(at, end, "Clean:") || StartsWith(at, end, "Dirty:")) {
    *kb += Number(at + 6, end);
  } else if (StartsWith(at, end, "Hugetlb:")) {
    *kb += Number(at + 8, end);
  }
}

// Adds the value of one "Key: N kB" line to the field it belongs to, if any. Most of a region's
// two dozen lines are none of them: their first letter sends them on.
void AddField(const char* line, const char* end, Fields* fields) {
  switch (*line) {
    case 'P':
      if (StartsWith(line, end, "Pss:")) {
        fields->pss_kb += Number(line + 4, end);
      } else if (StartsWith(line, end, "Private_")) {
        AddPages(line + 8, end, &fields->private_kb);
      }
      break;
    case 'S':
      if (StartsWith(line, end, "Shared_")) AddPages(line + 7, end, &fields->shared_kb);
      break;
    default:
      break;
  }
}

uint32_t VmFlagsProtection(std::string_view flags) {
  uint32_t protection = 0;
  // Each flag is two letters and a space, hence the step of 3: in "rd mr mw" the pairs start at 0,
  // 3 and 6 and give read and write.
  for (size_t i = 0; i + 1 < flags.size(); i += 3) {
    if (flags[i] != 'm') continue;
    if (flags[i + 1] == 'r') protection |= kProtRead;
    if (flags[i + 1] == 'w') protection |= kProtWrite;
    if (flags[i + 1] == 'e') protection |= kProtExecute;
  }
  return protection;
}

}  // namespace

bool SmapsCursor::Next(Region* region) {
  if (at_ >= text_.size()) return false;
  size_t end = text_.find('\n', at_);
  if (end == std::string_view::npos) end = text_.size();
  std::string_view header = text_.substr(at_, end - at_);
  at_ = end + 1;
  if (header.empty() || !IsHex(header[0])) return false;

  // start-end perms offset major:minor inode path
  const uint64_t start = ScanHex(&header);
  if (header.empty() || header[0] != '-') return false;
  header.remove_prefix(1);
  const uint64_t stop = ScanHex(&header);
  if (header.size() < 5 || header[0] != ' ') return false;
  const char read = header[1], write = header[2], exec = header[3], kind = header[4];
  header.remove_prefix(5);
  while (!header.empty() && header[0] == ' ') header.remove_prefix(1);
  const uint64_t offset = ScanHex(&header);
  while (!header.empty() && header[0] == ' ') header.remove_prefix(1);
  const uint64_t major = ScanHex(&header);
  if (!header.empty() && header[0] == ':') header.remove_prefix(1);
  const uint64_t minor = ScanHex(&header);
  const uint64_t inode = ScanUnsigned(&header);

  Fields fields;
  uint32_t max_protection = 0;
  const char* const text_end = text_.data() + text_.size();
  while (at_ < text_.size() && !IsHex(text_[at_])) {
    const char* line = text_.data() + at_;
    const char* line_end = static_cast<const char*>(std::memchr(line, '\n', text_.size() - at_));
    if (line_end == nullptr) line_end = text_end;
    at_ = static_cast<size_t>(line_end - text_.data()) + 1;
    if (*line == 'V' && StartsWith(line, line_end, "VmFlags: ")) {
      max_protection =
          VmFlagsProtection(std::string_view(line + 9, static_cast<size_t>(line_end - line - 9)));
    } else {
      AddField(line, line_end, &fields);
    }
  }

  const bool shared_mapping = kind == 's';
  const bool file_backed = inode != 0;
  const uint64_t kb_per_page = page_size_ / 1024 == 0 ? 1 : page_size_ / 1024;
  uint64_t private_pages = fields.private_kb / kb_per_page;
  uint64_t shared_pages = fields.shared_kb / kb_per_page;

  *region = Region();
  region->start = start;
  region->size_bytes = stop > start ? stop - start : 0;
  region->protection =
      (read == 'r' ? kProtRead : 0) | (write == 'w' ? kProtWrite : 0) | (exec == 'x' ? kProtExecute : 0);
  region->max_protection = max_protection;
  if (fields.shared_kb > 0) {
    // Pss counts each shared page as 1 / its mappings: what is left after the private pages tells
    // how many mappings there are on average.
    const uint64_t shared_pss_kb = fields.pss_kb > fields.private_kb ? fields.pss_kb - fields.private_kb : 0;
    uint64_t refs = shared_pss_kb == 0 ? 2 : (fields.shared_kb + shared_pss_kb / 2) / shared_pss_kb;
    region->ref_count = static_cast<uint32_t>(refs < 2 ? 2 : refs > UINT32_MAX ? UINT32_MAX : refs);
  } else {
    region->ref_count = 1;
  }
  if (shared_mapping) {
    shared_pages += private_pages;
    private_pages = 0;
    region->share_mode = kShareShared;
  } else if (file_backed || shared_pages > 0) {
    region->share_mode = kShareCopyOnWrite;
  } else if (private_pages > 0) {
    region->share_mode = kSharePrivate;
  } else {
    region->share_mode = kShareEmpty;
  }
  region->private_pages = static_cast<uint32_t>(private_pages);
  region->shared_pages = static_cast<uint32_t>(shared_pages);
  if (file_backed || shared_mapping) {
    region->object_id = Mix32((major << 40) ^ (minor << 20) ^ inode, offset);
  } else {
    region->object_id = Mix32(salt_ | (uint64_t{1} << 63), start);
  }
  return true;
}

}  // namespace kernel
