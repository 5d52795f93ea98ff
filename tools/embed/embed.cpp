// Build-time generator of the embedded asset table.
//
//   corvane_embed <dist-dir> <out.cpp> <blob-dir> <symbol-prefix> <relative-path>...
//
// Every listed file of <dist-dir> is Brotli-compressed (quality 11, 16 MiB window) into
// <blob-dir>; <out.cpp> pulls the compressed bytes in with .incbin, so that compiling a
// large picture costs no more than compiling a small one, and lists the entries sorted by
// path for the binary search in assets.cpp. It also holds the default window icon: the
// first image of icon.ico, decoded to RGBA.
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "corvane_embed: %s\n", message.c_str());
    std::exit(1);
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        die("cannot read " + path.string());
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        die("cannot write " + path.string());
    }
}

Bytes compress(const Bytes& plain) {
    Bytes out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                               plain.size(), plain.data(), &size, out.data())) {
        throw std::runtime_error("Brotli compression failed");
    }
    out.resize(size);
    return out;
}

struct Rgba {
    int width = 0;
    int height = 0;
    Bytes pixels;
};

std::uint32_t le(const Bytes& b, std::size_t at, int width) {
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    }
    return v;
}

// The icon directory is read here only to find where the first image's bytes lie; the
// image itself is decoded by gdk-pixbuf. gdk-pixbuf's own ICO loader is no use for this,
// as it picks the largest image rather than the first.
Rgba decode_first_icon_image(const fs::path& ico_path) {
    const Bytes ico = read_file(ico_path);
    const std::string where = ico_path.string();
    if (ico.size() < 6 + 16 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1 || le(ico, 4, 2) == 0) {
        die(where + " is not an icon file");
    }
    const std::size_t size = le(ico, 6 + 8, 4);
    const std::size_t offset = le(ico, 6 + 12, 4);
    if (offset > ico.size() || size > ico.size() - offset) {
        die(where + ": the first image lies outside the file");
    }

    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    if (!gdk_pixbuf_loader_write(loader, ico.data() + offset, size, &error) ||
        !gdk_pixbuf_loader_close(loader, &error)) {
        die(where +
            ": cannot decode the first image: " + (error ? error->message : "unknown error"));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
        die(where + ": the first image is not 8-bit RGB");
    }

    Rgba out;
    out.width = gdk_pixbuf_get_width(pixbuf);
    out.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guint8* base = gdk_pixbuf_read_pixels(pixbuf);
    out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
        const guint8* row = base + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < out.width; ++x) {
            const guint8* px = row + static_cast<std::size_t>(x) * channels;
            out.pixels.insert(out.pixels.end(), {px[0], px[1], px[2], alpha ? px[3] : guint8{255}});
        }
    }
    g_object_unref(loader);
    return out;
}

std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f || c == '?') {  // '?' so no trigraph can form
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The text of a C++ string literal that the assembler reads as a quoted file name.
std::string asm_quoted(const std::string& s) {
    std::string out = "\\\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += "\\\\\\";  // backslash for the assembler, escaped once more for C++
        }
        out += c;
    }
    return out + "\\\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        die("usage: corvane_embed <dist-dir> <out.cpp> <blob-dir> <symbol-prefix> <file>...");
    }
    const fs::path dist = argv[1];
    const fs::path out_cpp = argv[2];
    const fs::path blob_dir = argv[3];
    const std::string prefix = argv[4];

    if (!fs::is_regular_file(dist / "index.html")) {
        die((dist / "index.html").string() +
            " is missing: build the page first (cd ui && npm ci && npm run build; "
            "scripts/build.sh does this)");
    }
    if (!fs::is_regular_file(dist / "icon.ico")) {
        die((dist / "icon.ico").string() +
            " is missing: the page build copies it from icons/ (Vite's publicDir)");
    }

    std::vector<std::string> relative(argv + 5, argv + argc);
    std::sort(relative.begin(), relative.end());
    relative.erase(std::unique(relative.begin(), relative.end()), relative.end());
    if (!std::binary_search(relative.begin(), relative.end(), std::string("index.html"))) {
        die("index.html is not among the files to embed: re-run cmake");
    }

    std::vector<std::future<std::pair<std::size_t, Bytes>>> jobs;
    for (const std::string& rel : relative) {
        jobs.push_back(std::async(std::launch::async, [path = dist / rel] {
            Bytes plain = read_file(path);
            return std::pair{plain.size(), compress(plain)};
        }));
    }
    const Rgba icon = decode_first_icon_image(dist / "icon.ico");

    fs::create_directories(blob_dir);
    std::ostringstream incbin;
    std::ostringstream table;
    std::ostringstream externs;
    for (std::size_t i = 0; i < relative.size(); ++i) {
        auto [plain_size, stored] = jobs[i].get();
        const std::string symbol = prefix + "_blob_" + std::to_string(i);
        const fs::path blob = fs::absolute(blob_dir / (std::to_string(i) + ".br"));
        write_file(blob, stored.data(), stored.size());

        incbin << "    \".globl " << symbol << "\\n\"\n"
               << "    \".hidden " << symbol << "\\n\"\n"
               << "    \".type " << symbol << ", @object\\n\"\n"
               << "    \"" << symbol << ":\\n\"\n"
               << "    \".incbin " << asm_quoted(blob.string()) << "\\n\"\n"
               << "    \".size " << symbol << ", " << stored.size() << "\\n\"\n";
        externs << "extern \"C\" __attribute__((visibility(\"hidden\"))) const std::uint8_t "
                << symbol << "[" << stored.size() << "];\n";
        table << "    {" << cpp_string("/" + relative[i]) << ", " << symbol << ", " << stored.size()
              << ", " << plain_size << "},\n";
    }

    std::ostringstream cpp;
    cpp << "// Generated by corvane_embed from " << dist.string() << ". Do not edit.\n"
        << "#include <cstdint>\n#include <iterator>\n\n#include \"main/assets.hpp\"\n\n";
    if (!relative.empty()) {
        cpp << "__asm__(\n"
            << "    \".pushsection .rodata." << prefix << ", \\\"a\\\"\\n\"\n"
            << incbin.str() << "    \".popsection\\n\");\n\n"
            << externs.str() << "\n";
    }
    cpp << "namespace corvane::assets {\n\n"
        << "namespace {\n"
        << "const detail::StoredFile kStoredFiles[] = {\n"
        << table.str() << "};\n\n"
        << "const std::uint8_t kIconRgba[" << icon.pixels.size() << "] = {";
    for (std::size_t i = 0; i < icon.pixels.size(); ++i) {
        cpp << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(icon.pixels[i]) << ",";
    }
    cpp << "\n};\n}  // namespace\n\n"
        << "std::span<const detail::StoredFile> detail::stored_files() { return kStoredFiles; }\n\n"
        << "fw::Icon default_window_icon() {\n"
        << "    return {" << icon.width << ", " << icon.height
        << ", {std::begin(kIconRgba), std::end(kIconRgba)}};\n"
        << "}\n\n"
        << "}  // namespace corvane::assets\n";
    const std::string text = cpp.str();
    write_file(out_cpp, text.data(), text.size());
    return 0;
}
