/*
 * Chooses a report's format from its file extension and writes the SVG either unchanged or
 * rendered to PNG or PDF in memory. CheckReportExtension and WriteReport share one lookup, so a
 * name that passes the check is also one that can be written. Rendering completes before anything
 * goes to the output, so a drawing error leaves no partial picture there.
 */
#include "report_file.h"

#include <algorithm>
#include <cctype>

#include "tool_error.h"

#ifdef TAMVOX_AEC_HAVE_RSVG
#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#endif

namespace aec_tool {
namespace {

enum class ReportFormat { kSvg, kPng, kPdf, kUnknown };

// Ignores case, so ".PNG" counts as ".png". Without librsvg the PNG and PDF tests are compiled out
// and those names come back as kUnknown, as does a path with no extension.
ReportFormat FormatOf(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".svg") return ReportFormat::kSvg;
#ifdef TAMVOX_AEC_HAVE_RSVG
  if (extension == ".png") return ReportFormat::kPng;
  if (extension == ".pdf") return ReportFormat::kPdf;
#endif
  return ReportFormat::kUnknown;
}

#ifdef TAMVOX_AEC_HAVE_RSVG
// Cairo may deliver the data in several pieces; each is appended in order to the string passed as
// closure.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string Render(const std::string& svg, ReportFormat format, const std::string& target) {
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (handle == nullptr) {
    // The message is copied first because g_clear_error frees it.
    const std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    throw ToolError("cannot draw the report '" + target + "': " + message);
  }
  // A drawing need not state a size in pixels, for example when it is given in percent; the
  // fallback keeps the surface from being empty.
  gdouble width = 0.0, height = 0.0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) {
    width = 1000.0;
    height = 750.0;
  }
  // Must outlive the surface, which keeps a pointer to it and writes through it until it is
  // finished.
  std::string bytes;
  // PNG at twice the drawing's size, for a sharp picture; PDF in points.
  const double scale = format == ReportFormat::kPng ? 2.0 : 1.0;
  cairo_surface_t* surface =
      format == ReportFormat::kPng
          ? cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width * scale),
                                       static_cast<int>(height * scale))
          : cairo_pdf_surface_create_for_stream(AppendBytes, &bytes, width, height);
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0.0, 0.0, width * scale, height * scale};
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
  cairo_destroy(cr);
  cairo_status_t status = cairo_surface_status(surface);
  if (drawn && status == CAIRO_STATUS_SUCCESS && format == ReportFormat::kPng) {
    status = cairo_surface_write_to_png_stream(surface, AppendBytes, &bytes);
  }
  // Finishing a PDF surface writes out what remains of the document, so the bytes are complete
  // only after this call. The status is read again afterwards to catch a failure there, without
  // overwriting an earlier one.
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  // Everything is released by now, so the throw leaks nothing. If only cairo failed, `error` is
  // still null and the status supplies the text.
  if (!drawn || status != CAIRO_STATUS_SUCCESS) {
    const std::string message = error != nullptr ? error->message : cairo_status_to_string(status);
    g_clear_error(&error);
    throw ToolError("cannot draw the report '" + target + "': " + message);
  }
  return bytes;
}
#endif

}  // namespace

void CheckReportExtension(const std::filesystem::path& path) {
  if (FormatOf(path) != ReportFormat::kUnknown) return;
#ifdef TAMVOX_AEC_HAVE_RSVG
  const char* formats = ".svg, .png or .pdf";
#else
  const char* formats = ".svg (this build draws no PNG or PDF)";
#endif
  throw UsageError("cannot write the report '" + path.string() + "': no report format is named '" +
                   path.extension().string() + "'; use " + formats);
}

void WriteReport(PendingOutput& output, const std::string& svg) {
  const ReportFormat format = FormatOf(output.target());
#ifdef TAMVOX_AEC_HAVE_RSVG
  if (format == ReportFormat::kPng || format == ReportFormat::kPdf) {
    WriteText(output, Render(svg, format, output.target().string()));
    return;
  }
#endif
  // An unknown extension makes this call throw, so SVG text never lands in a file named as
  // something else.
  if (format != ReportFormat::kSvg) CheckReportExtension(output.target());
  WriteText(output, svg);
}

}  // namespace aec_tool
