#include "numeric/image_header.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace lintra {
namespace {

using namespace std::string_view_literals;

// Enough for any text header the decoders accept in practice, and for a JPEG 2000 file's boxes
// up to its image header.
constexpr std::size_t kHeadBytes = 8192;

std::uint64_t bigEndian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

std::uint64_t littleEndian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::optional<HeaderSize> sizeOf(std::uint64_t width, std::uint64_t height) {
  // Above 2^40 a side the product would overflow; no decoder accepts such a side anyway.
  constexpr std::uint64_t kSide = std::uint64_t{1} << 40;
  return HeaderSize{static_cast<long long>(std::min(width, kSide)),
                    static_cast<long long>(std::min(height, kSide))};
}

// Whitespace-separated tokens of a netpbm-style text header, '#' comments skipped.
class HeaderTokens {
 public:
  HeaderTokens(const std::vector<unsigned char>& head, std::size_t start)
      : head_(head), at_(start) {}

  std::optional<std::string> next() {
    while (at_ < head_.size()) {
      if (head_[at_] == '#') {
        while (at_ < head_.size() && head_[at_] != '\n') ++at_;
      } else if (std::isspace(head_[at_])) {
        ++at_;
      } else {
        break;
      }
    }
    std::string token;
    while (at_ < head_.size() && !std::isspace(head_[at_]) && head_[at_] != '#') {
      token += static_cast<char>(head_[at_++]);
    }
    if (token.empty()) return std::nullopt;
    return token;
  }
  std::optional<std::uint64_t> number() {
    const std::optional<std::string> token = next();
    if (!token || token->size() > 19 || token->find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return std::stoull(*token);
  }

 private:
  const std::vector<unsigned char>& head_;
  std::size_t at_;
};

std::optional<HeaderSize> netpbm(const std::vector<unsigned char>& head) {
  HeaderTokens tokens(head, 2);
  const auto width = tokens.number();
  const auto height = tokens.number();
  if (!width || !height) return std::nullopt;
  return sizeOf(*width, *height);
}

std::optional<HeaderSize> pam(const std::vector<unsigned char>& head) {
  HeaderTokens tokens(head, 2);
  std::optional<std::uint64_t> width;
  std::optional<std::uint64_t> height;
  for (int i = 0; i < 64 && (!width || !height); ++i) {
    const auto token = tokens.next();
    if (!token || *token == "ENDHDR") break;
    if (*token == "WIDTH") width = tokens.number();
    if (*token == "HEIGHT") height = tokens.number();
  }
  if (!width || !height) return std::nullopt;
  return sizeOf(*width, *height);
}

// Radiance: header lines up to an empty one, then the resolution line, "-Y 480 +X 640" in the
// usual orientation (the first axis is the one that runs slowest).
std::optional<HeaderSize> radiance(const std::vector<unsigned char>& head) {
  const std::string text(head.begin(), head.end());
  const std::size_t blank = text.find("\n\n");
  if (blank == std::string::npos) return std::nullopt;
  const std::size_t start = blank + 2;
  const std::size_t end = text.find('\n', start);
  if (end == std::string::npos) return std::nullopt;
  const std::string line = text.substr(start, end - start);
  char sign1 = 0;
  char axis1 = 0;
  char sign2 = 0;
  char axis2 = 0;
  unsigned long long n1 = 0;
  unsigned long long n2 = 0;
  if (std::sscanf(line.c_str(), " %c%c %llu %c%c %llu", &sign1, &axis1, &n1, &sign2, &axis2, &n2) !=
      6) {
    return std::nullopt;
  }
  if (axis1 == 'Y' && axis2 == 'X') return sizeOf(n2, n1);
  if (axis1 == 'X' && axis2 == 'Y') return sizeOf(n1, n2);
  return std::nullopt;
}

// BMP: the info header's width and height, the height negative for a top-down picture. Read
// here rather than by Qt, which takes a ".dib" name for a bitmap without its file header.
std::optional<HeaderSize> bitmap(const std::vector<unsigned char>& head) {
  if (head.size() < 26) return std::nullopt;
  if (littleEndian(&head[14], 4) == 12) {  // the old OS/2 header: 16-bit sides
    return sizeOf(littleEndian(&head[18], 2), littleEndian(&head[20], 2));
  }
  const auto width = static_cast<std::int32_t>(littleEndian(&head[18], 4));
  const auto height = static_cast<std::int32_t>(littleEndian(&head[22], 4));
  if (width < 0) return std::nullopt;
  return sizeOf(static_cast<std::uint64_t>(width),
                static_cast<std::uint64_t>(std::abs(static_cast<long long>(height))));
}

std::optional<HeaderSize> sunRaster(const std::vector<unsigned char>& head) {
  if (head.size() < 12) return std::nullopt;
  return sizeOf(bigEndian(&head[4], 4), bigEndian(&head[8], 4));
}

std::optional<HeaderSize> webp(const std::vector<unsigned char>& head) {
  if (head.size() < 30) return std::nullopt;
  const unsigned char* chunk = &head[12];
  const unsigned char* data = &head[20];
  if (std::memcmp(chunk, "VP8 ", 4) == 0) {
    if (data[3] != 0x9d || data[4] != 0x01 || data[5] != 0x2a) return std::nullopt;
    return sizeOf(littleEndian(data + 6, 2) & 0x3fff, littleEndian(data + 8, 2) & 0x3fff);
  }
  if (std::memcmp(chunk, "VP8L", 4) == 0) {
    if (data[0] != 0x2f) return std::nullopt;
    const std::uint64_t bits = littleEndian(data + 1, 4);
    return sizeOf((bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
  }
  if (std::memcmp(chunk, "VP8X", 4) == 0) {
    return sizeOf(littleEndian(data + 4, 3) + 1, littleEndian(data + 7, 3) + 1);
  }
  return std::nullopt;
}

// JPEG 2000: the image header box of a JP2 file, or the SIZ marker of a bare codestream.
std::optional<HeaderSize> jpeg2000(const std::vector<unsigned char>& head) {
  if (head.size() >= 4 && head[0] == 0xff && head[1] == 0x4f && head[2] == 0xff &&
      head[3] == 0x51) {
    if (head.size() < 24) return std::nullopt;
    const std::uint64_t x = bigEndian(&head[8], 4);
    const std::uint64_t y = bigEndian(&head[12], 4);
    const std::uint64_t x0 = bigEndian(&head[16], 4);
    const std::uint64_t y0 = bigEndian(&head[20], 4);
    if (x0 > x || y0 > y) return std::nullopt;
    return sizeOf(x - x0, y - y0);
  }
  static constexpr std::array<unsigned char, 4> kImageHeader = {'i', 'h', 'd', 'r'};
  for (std::size_t at = 12; at + 12 <= head.size(); ++at) {
    if (std::memcmp(&head[at], kImageHeader.data(), 4) == 0) {
      return sizeOf(bigEndian(&head[at + 8], 4), bigEndian(&head[at + 4], 4));
    }
  }
  return std::nullopt;
}

// TIFF and BigTIFF: the width and length tags of the first directory, the one decoders read.
std::optional<HeaderSize> tiff(std::istream& in, const std::vector<unsigned char>& head) {
  const bool little = head[0] == 'I';
  const auto word = [little](const unsigned char* p, int bytes) {
    return little ? littleEndian(p, bytes) : bigEndian(p, bytes);
  };
  const bool big = word(&head[2], 2) == 43;
  if (head.size() < (big ? 16u : 8u)) return std::nullopt;
  const std::uint64_t offset = big ? word(&head[8], 8) : word(&head[4], 4);
  const int count_bytes = big ? 8 : 2;
  const int entry_bytes = big ? 20 : 12;
  const int value_at = big ? 12 : 8;
  if (offset > (std::uint64_t{1} << 40)) return std::nullopt;
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  unsigned char count_field[8] = {};
  if (!in.read(reinterpret_cast<char*>(count_field), count_bytes)) return std::nullopt;
  const std::uint64_t entries = std::min<std::uint64_t>(word(count_field, count_bytes), 4096);
  std::optional<std::uint64_t> width;
  std::optional<std::uint64_t> height;
  std::array<unsigned char, 20> entry{};
  for (std::uint64_t i = 0; i < entries && (!width || !height); ++i) {
    if (!in.read(reinterpret_cast<char*>(entry.data()), entry_bytes)) return std::nullopt;
    const std::uint64_t tag = word(&entry[0], 2);
    const std::uint64_t type = word(&entry[2], 2);
    if (tag != 256 && tag != 257) continue;
    // SHORT, LONG or (BigTIFF) LONG8, left-justified in the value field.
    const int bytes = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
    if (bytes == 0) return std::nullopt;
    (tag == 256 ? width : height) = word(&entry[value_at], bytes);
  }
  if (!width || !height) return std::nullopt;
  return sizeOf(*width, *height);
}

bool startsWith(const std::vector<unsigned char>& head, std::string_view signature) {
  return head.size() >= signature.size() &&
         std::memcmp(head.data(), signature.data(), signature.size()) == 0;
}

}  // namespace

std::optional<HeaderSize> imageSizeFromHeader(std::istream& in) {
  std::vector<unsigned char> head(kHeadBytes);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.size() < 4) return std::nullopt;
  if (head[0] == 'P' && (head[1] == 'F' || head[1] == 'f') && std::isspace(head[2]))
    return netpbm(head);
  if (head[0] == 'P' && head[1] >= '1' && head[1] <= '6' && std::isspace(head[2]))
    return netpbm(head);
  if (head[0] == 'P' && head[1] == '7' && std::isspace(head[2])) return pam(head);
  if (startsWith(head, "#?RADIANCE"sv) || startsWith(head, "#?RGBE"sv)) return radiance(head);
  if (bigEndian(head.data(), 4) == 0x59a66a95) return sunRaster(head);
  if (startsWith(head, "BM"sv)) return bitmap(head);
  if (startsWith(head, "II*\0"sv) || startsWith(head, "MM\0*"sv) || startsWith(head, "II+\0"sv) ||
      startsWith(head, "MM\0+"sv)) {
    return tiff(in, head);
  }
  if (startsWith(head, "RIFF"sv) && head.size() >= 12 && std::memcmp(&head[8], "WEBP", 4) == 0)
    return webp(head);
  if (startsWith(head, "\xff\x4f\xff\x51"sv) || startsWith(head, "\0\0\0\x0cjP  \r\n\x87\n"sv))
    return jpeg2000(head);
  return std::nullopt;
}

}  // namespace lintra
