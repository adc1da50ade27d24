/*
 * The GStreamer plugin "tamvox": the echo canceller (tamvoxaec) for the
 * capture path and its probe (tamvoxechoprobe) for the playback path.
 */
#include <gst/gst.h>

#include "tamvox_aec.h"
#include "tamvox_echo_probe.h"

#ifndef PACKAGE
#define PACKAGE "tamvox"
#endif

static gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "tamvoxaec", GST_RANK_NONE, TAMVOX_TYPE_AEC) &&
         gst_element_register(plugin, "tamvoxechoprobe", GST_RANK_NONE, TAMVOX_TYPE_ECHO_PROBE);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tamvox,
                  "Tamvox PreProc acoustic echo canceller", plugin_init, TAMVOX_VERSION, "BSD",
                  "Tamvox PreProc", "Unknown package origin")
