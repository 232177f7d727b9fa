// SPDX-License-Identifier: MIT
#include "sim/report/sweep_picture.h"

#include <algorithm>
#include <cstdint>
#include <png.h>

#include "sim/report/pixel_font.h"
#include "sim/report/sweep_report.h"

namespace fwsim {
namespace {

// Draws a sweep of power cuts into an RGB pixel buffer and encodes it as a PNG in memory with
// libpng. The canvas cannot grow, so sweep_picture first works out the width from the texts and
// the number of points and the height from the rows, and draws after that. Text, frames and bars
// all go through Canvas::fill, which clips at the edges. Cells, brackets, legend and outcome_rgb
// take their colours from colour_of, so one outcome looks the same everywhere.
struct Colour {
    uint8_t r, g, b;
};

const Colour kWhite{255, 255, 255}, kInk{30, 30, 30}, kFaint{150, 150, 150}, kBand{236, 236, 236};

// The outcomes' colours by name, worst darkest; any other outcome takes
// one of the spare colours by its name.
Colour colour_of(const std::string &outcome) {
    // The names must match the model's outcome texts exactly; a renamed outcome falls through to
    // the spare colours.
    static const struct {
        const char *name;
        Colour colour;
    } known[] = {
        {"old", {120, 160, 210}},          {"new", {50, 160, 80}},           {"mixed", {235, 200, 50}},
        {"recoverable", {245, 140, 40}},   {"unrecoverable", {210, 50, 40}}, {"bricked", {40, 40, 40}},
        {"not modelled", {200, 200, 200}},
    };
    for (const auto &k : known)
        if (outcome == k.name) return k.colour;
    static const Colour spare[] = {{150, 80, 190}, {40, 170, 190}, {200, 90, 150}, {110, 110, 40}};
    // The hash depends on the name alone, so an outcome keeps its colour from run to run.
    // Different names may share one: "a" (97) and "e" (101) both leave 1 when divided by 4 and
    // take the second spare. The cast makes the result independent of whether char is signed.
    size_t h = 0;
    for (char c : outcome) h = h * 31 + static_cast<unsigned char>(c);
    return spare[h % (sizeof spare / sizeof spare[0])];
}

// Pixels lie row by row from the top, three bytes each in the order red, green, blue, without
// padding between rows; png() relies on this layout.
class Canvas {
public:
    // Widening w first makes the whole product a size_t. The buffer starts all white, so the
    // background needs no drawing.
    Canvas(int w, int h) : w_(w), h_(h), px_(size_t(w) * h * 3, '\xFF') {}
    int width() const { return w_; }

    void fill(int x, int y, int w, int h, Colour c) {
        // The loops run over the part of the rectangle inside the canvas: fill(-3, 0, 5, 1, c)
        // paints columns 0 and 1. A rectangle wholly outside, or without width or height, paints
        // nothing.
        for (int j = std::max(0, y); j < std::min(h_, y + h); ++j)
            for (int i = std::max(0, x); i < std::min(w_, x + w); ++i) {
                char *p = &px_[(size_t(j) * w_ + i) * 3];
                p[0] = char(c.r), p[1] = char(c.g), p[2] = char(c.b);
            }
    }
    void frame(int x, int y, int w, int h, Colour c) {
        fill(x, y, w, 1, c);
        fill(x, y + h - 1, w, 1, c);
        fill(x, y, 1, h, c);
        fill(x + w - 1, y, 1, h, c);
    }
    // Text at scale s (each font pixel s x s); returns its width. Cut at
    // max_width pixels, if given.
    int text(int x, int y, const std::string &t, Colour c, int s = 2, int max_width = 0) {
        const int advance = (kGlyphWidth + 1) * s;
        int drawn = 0;
        for (char ch : t) {
            // Cuts fall between characters. At scale 2 a character advances 12 pixels, so a
            // max_width of 40 leaves room for three (36), and the return value is 36. Zero means
            // no limit.
            if (max_width > 0 && drawn + advance > max_width) break;
            const char *const *rows = glyph_rows(ch);
            for (int j = 0; j < kGlyphHeight; ++j)
                for (int i = 0; i < kGlyphWidth; ++i)
                    if (rows[j][i] == '#') fill(x + drawn + i * s, y + j * s, s, s, c);
            drawn += advance;
        }
        return drawn;
    }
    // Must use the same advance as text(), or the centring and the computed width go wrong.
    // "start" at scale 2 is 5 x 12 = 60 pixels.
    static int text_width(const std::string &t, int s = 2) { return int(t.size()) * (kGlyphWidth + 1) * s; }

    bool png(std::string &out, std::string &error) const {
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        image.width = png_uint_32(w_);
        image.height = png_uint_32(h_);
        image.format = PNG_FORMAT_RGB;
        png_alloc_size_t size = 0;
        // With a null buffer libpng reports the size needed and writes nothing. The row stride of
        // 0 stands for tightly packed rows.
        if (!png_image_write_to_memory(&image, nullptr, &size, 0, px_.data(), 0, nullptr))
            return error = std::string("libpng: ") + image.message, false;
        out.assign(size, '\0');
        if (!png_image_write_to_memory(&image, &out[0], &size, 0, px_.data(), 0, nullptr))
            return error = std::string("libpng: ") + image.message, false;
        // The second call sets size to the bytes really written, so the string is trimmed to the
        // PNG itself.
        out.resize(size);
        return true;
    }

private:
    int w_, h_;
    std::string px_;
};

std::string point_label(const SweepPoint &p, size_t index) {
    return !p.cut.empty() ? p.cut : index == 0 ? "start" : "end";
}

}  // namespace

uint32_t outcome_rgb(const std::string &outcome) {
    // The first channel lands in the top byte: "old" (120, 160, 210) gives 0x78A0D2.
    const Colour c = colour_of(outcome);
    return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

bool sweep_picture(const SweepOptions &o, const std::vector<StorageStep> &steps, const std::vector<SweepPoint> &points,
                   std::string &png, std::string &error) {
    // The cell width is 1100 / n held between 26 and 64: 10 points give 64, 30 give 36, 100 give
    // 26. The inner max avoids dividing by zero when there are no points.
    const int n = int(points.size());
    // A cell a point, wider where the points are few.
    const int margin = 24, line = 20, band_h = 56, cell = std::max(26, std::min(64, 1100 / std::max(1, n)));
    // The outcomes of the legend: the model's, then any other a point has.
    const std::vector<std::string> outcomes = legend_outcomes(points, false);

    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so a bare file name is kept
    // whole.
    const std::string name = o.package.substr(o.package.rfind('/') + 1);
    const std::string title = sweep_command(o) + " --layout " + o.layout->name + (o.torn ? " --torn" : "") + " " + name;
    const std::string subtitle = std::to_string(steps.size()) + " storage-changing steps, " + std::to_string(n) +
                                 " points; the power fails before each step" +
                                 (o.torn ? " and in its middle (white bar)" : "");
    // As wide as the cells and the longest text (a step's command line is
    // cut at 1920 pixels).
    size_t name_chars = 0, meaning_chars = 0, step_chars = 0;
    for (const std::string &k : outcomes) {
        name_chars = std::max(name_chars, k.size());
        meaning_chars = std::max(meaning_chars, outcome_meaning(k).size());
    }
    for (const StorageStep &s : steps)
        step_chars = std::max(step_chars, std::to_string(s.number).size() + 2 + s.what.size());
    // Mirrors the legend rows drawn at the end: 48 pixels for the swatch, the name column with 12
    // characters of room for the count, a gap of 8 and the meaning. Change both together.
    const int legend_width = 48 + Canvas::text_width(std::string(name_chars + 4 + 8, ' ')) + 8 +
                             Canvas::text_width(std::string(meaning_chars, ' '));
    const int width = std::min(1920, std::max({n * cell, Canvas::text_width(title), Canvas::text_width(subtitle),
                                               legend_width, 24 + Canvas::text_width(std::string(step_chars, ' '))}) +
                                         2 * margin);
    // Each row's position builds on the one above, so a taller part pushes down everything below
    // it. With 3 steps, the windows are at 84, the band at 124, the step marks at 186, the list at
    // 246 and the legend at 346.
    const int windows_y = margin + 3 * line;
    const int band_y = windows_y + 2 * line;
    const int steps_y = band_y + band_h + 6;
    const int list_y = steps_y + 3 * line;
    const int legend_y = list_y + (int(steps.size()) + 1) * line + line;
    const int height = legend_y + (int(outcomes.size()) + 1) * line + margin;
    Canvas c(width, height);

    c.text(margin, margin, title, kInk);
    c.text(margin, margin + line, subtitle, kFaint);

    // The cells, left to right in the run's order.
    const int x0 = margin;
    for (int i = 0; i < n; ++i) {
        const SweepPoint &p = points[size_t(i)];
        const int x = x0 + i * cell;
        // The cell is filled two pixels short, which leaves a white gap to the next one.
        c.fill(x, band_y, cell - 2, band_h, colour_of(p.boot.outcome));
        if (p.torn) c.fill(x + (cell - 2) / 2 - 2, band_y + 6, 4, band_h - 12, kWhite);
    }
    // The windows of two points or more: a bracket over them with their
    // count.
    for (const SweepWindow &w : sweep_windows(points)) {
        // first and last are both inclusive, and the gap after the last cell is taken off: three
        // cells of 26 span 76 pixels.
        const int x = x0 + int(w.first) * cell, span = int(w.last - w.first + 1) * cell - 2;
        const Colour col = colour_of(w.outcome);
        c.fill(x, windows_y + line + 4, span, 3, col);
        c.fill(x, windows_y + line + 4, 2, 12, col);
        c.fill(x + span - 2, windows_y + line + 4, 2, 12, col);
        if (w.last > w.first) {
            const std::string count = std::to_string(w.last - w.first + 1);
            c.text(x + (span - Canvas::text_width(count)) / 2, windows_y + 2, count, kInk);
        }
    }
    // The steps along the cells: the start, each step's points, the end.
    for (int i = 0; i < n;) {
        const SweepPoint &p = points[size_t(i)];
        int j = i + 1;
        std::string label = point_label(p, size_t(i));
        // Neighbouring points with the same step text share one mark, labelled with the text
        // before the first '.', so "12. ..." becomes "12". Points without a cut stay on their own.
        if (!p.cut.empty()) {
            label = p.step.substr(0, p.step.find('.'));
            while (j < n && !points[size_t(j)].cut.empty() && points[size_t(j)].step == p.step) ++j;
        }
        const int x = x0 + i * cell, span = (j - i) * cell - 2;
        c.fill(x, steps_y, span, 4, (i % 2) ? kFaint : kInk);
        // A label too wide at scale 2 drops to scale 1. In a single 26-pixel cell the span is 24:
        // "12" just fits at scale 2, while "start" needs 30 even at scale 1, and the max below
        // then starts it at the cell's left edge.
        const int s = Canvas::text_width(label) <= span ? 2 : 1;
        c.text(x + std::max(0, (span - Canvas::text_width(label, s)) / 2), steps_y + 8, label, kInk, s);
        // The loop advances here alone; j is at least i + 1, so it ends.
        i = j;
    }
    c.text(margin, steps_y + 8 + line, "storage-changing step (the start, the cuts, the end)", kFaint);

    // The steps in words.
    int y = list_y;
    c.text(margin, y, "steps:", kInk);
    for (const StorageStep &s : steps) {
        y += line;
        // At the full width of 1920 this leaves 1848 pixels, or 154 characters, for the step.
        c.text(margin + 24, y, std::to_string(s.number) + ". " + s.what, kInk, 2, width - margin * 2 - 24);
    }
    // The legend: colour, outcome, count, meaning.
    y = legend_y;
    c.text(margin, y, "outcomes of the next power-on:", kInk);
    for (const std::string &k : outcomes) {
        y += line;
        c.fill(margin + 24, y - 2, 16, 16, colour_of(k));
        c.frame(margin + 24, y - 2, 16, 16, kInk);
        size_t count = 0;
        for (const SweepPoint &p : points) count += p.boot.outcome == k;
        std::string head = k + std::string(name_chars - k.size() + 1, ' ') + std::to_string(count);
        // Count and padding together fill four characters for counts up to 999, so the meanings
        // line up in one column.
        head += std::string(count < 10 ? 3 : count < 100 ? 2 : 1, ' ');
        const int tx = margin + 48 + c.text(margin + 48, y, head, kInk);
        c.text(tx + 8, y, outcome_meaning(k), kFaint, 2, width - tx - margin);
    }
    c.fill(0, 0, width, 2, kBand);
    return c.png(png, error);
}

}  // namespace fwsim
