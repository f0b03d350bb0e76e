/*
 * Walks the text of smaps one mapping at a time. Each call to Next parses a header line, consumes
 * the lines up to the next header while summing their kB counts into Fields and turning VmFlags
 * into a mask, then derives page counts, share mode, reference count and object id. Only the read
 * position at_ changes between calls, and a false result leaves *region untouched.
 */
#include "platform/kernel/smaps.h"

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

// Adds the value of one "Key: N kB" line to the field it belongs to, if any.
void AddField(std::string_view line, Fields* fields) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view key = line.substr(0, colon);
  std::string_view rest = line.substr(colon + 1);
  // Keys must match in full, so a breakdown line such as Pss_Dirty is not counted on top of Pss.
  if (key == "Pss") {
    fields->pss_kb += ScanUnsigned(&rest);
  } else if (key == "Private_Clean" || key == "Private_Dirty" || key == "Private_Hugetlb") {
    fields->private_kb += ScanUnsigned(&rest);
  } else if (key == "Shared_Clean" || key == "Shared_Dirty" || key == "Shared_Hugetlb") {
    fields->shared_kb += ScanUnsigned(&rest);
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
  // Lands one past the end when the last line has no newline; the >= test at the top covers that.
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
  while (at_ < text_.size() && !IsHex(text_[at_])) {
    size_t line_end = text_.find('\n', at_);
    if (line_end == std::string_view::npos) line_end = text_.size();
    const std::string_view line = text_.substr(at_, line_end - at_);
    at_ = line_end + 1;
    if (line.size() > 8 && line.compare(0, 8, "VmFlags:") == 0) {
      max_protection = VmFlagsProtection(line.substr(9));
    } else {
      AddField(line, &fields);
    }
  }

  const bool shared_mapping = kind == 's';
  const bool file_backed = inode != 0;
  // Pages of 4096 bytes give 4, so 12 kB count as 3 pages. A page size under 1024 would give 0 and
  // is raised to 1, since this is a divisor.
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
    // With 8 kB private, 12 kB shared and a Pss of 12 kB, 4 kB of Pss remain and (12 + 2) / 4
    // gives 3 mappings. Adding half the divisor rounds to nearest.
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
    // The top bit keeps this key apart from a file's, as long as the device and inode numbers
    // leave that bit clear.
    region->object_id = Mix32(salt_ | (uint64_t{1} << 63), start);
  }
  return true;
}

}  // namespace kernel
