// Build-time generator: writes the embedded front-end files and the default window icon
// (drawn here, 256 x 256 RGBA) into one C++ source file.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int size = 256;
constexpr int samples = 4;  // per axis, for smooth edges

struct Colour {
  double r, g, b, a;
};

double rounded_box_distance(double x, double y, double left, double top, double right,
                            double bottom, double radius) {
  const double cx = std::clamp(x, left + radius, right - radius);
  const double cy = std::clamp(y, top + radius, bottom - radius);
  return std::hypot(x - cx, y - cy) - radius;
}

double segment_distance(double x, double y, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

Colour over(Colour top, Colour bottom) {
  const double a = top.a + bottom.a * (1 - top.a);
  if (a <= 0) return {0, 0, 0, 0};
  auto mix = [&](double t, double b) { return (t * top.a + b * bottom.a * (1 - top.a)) / a; };
  return {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), a};
}

Colour sample(double x, double y) {
  Colour c{0, 0, 0, 0};
  if (rounded_box_distance(x, y, 8, 8, 248, 248, 48) <= 0) {
    const double t = (x + y) / (2.0 * size);
    c = {(43 + (20 - 43) * t) / 255, (181 + (92 - 181) * t) / 255, (163 + (84 - 163) * t) / 255, 1};
  }
  if (rounded_box_distance(x, y, 56, 104, 200, 204, 12) <= 0) c = over({1, 1, 1, 0.93}, c);
  if (segment_distance(x, y, 56, 118, 128, 160) <= 5 ||
      segment_distance(x, y, 128, 160, 200, 118) <= 5)
    c = over({20 / 255.0, 92 / 255.0, 84 / 255.0, 1}, c);
  if (segment_distance(x, y, 118, 150, 200, 40) <= 8) c = over({1, 1, 1, 1}, c);
  return c;
}

std::vector<std::uint8_t> draw_icon() {
  std::vector<std::uint8_t> rgba(size * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const Colour c = sample(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      auto byte = [](double v) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
      };
      std::uint8_t* p = &rgba[(y * size + x) * 4];
      p[0] = a > 0 ? byte(r / a) : 0;
      p[1] = a > 0 ? byte(g / a) : 0;
      p[2] = a > 0 ? byte(b / a) : 0;
      p[3] = byte(a / (samples * samples));
    }
  }
  return rgba;
}

// A string literal of any bytes, split into lines.
void write_literal(std::ostream& out, const std::string& bytes) {
  out << "\n    \"";
  int column = 0;
  for (const unsigned char c : bytes) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\%03o", c);
    out << escaped;
    if (++column == 64) {
      out << "\"\n    \"";
      column = 0;
    }
  }
  out << "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT.cpp ROOT [FILE...]\n", argv[0]);
    return 2;
  }
  std::ostringstream out;
  out << "// Generated at build time. Do not edit.\n#include \"app/manifest/embedded.hpp\"\n\n"
         "namespace quillbox::app {\n\n"
         "const std::vector<EmbeddedFile>& embedded_files() {\n"
         "  static const std::vector<EmbeddedFile> files{\n";
  for (int i = 3; i < argc; ++i) {
    std::ifstream in(std::string(argv[2]) + "/" + argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s/%s\n", argv[2], argv[i]);
      return 1;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    out << "    {\"/" << argv[i] << "\", std::string_view(";
    write_literal(out, bytes);
    out << ", " << bytes.size() << ")},\n";
  }
  out << "  };\n  return files;\n}\n\n";
  const auto icon = draw_icon();
  out << "const std::string_view default_icon_rgba(";
  write_literal(out, std::string(icon.begin(), icon.end()));
  out << ", " << icon.size() << ");\n\n}  // namespace quillbox::app\n";
  std::ofstream file(argv[1], std::ios::binary);
  file << out.str();
  return file ? 0 : 1;
}
