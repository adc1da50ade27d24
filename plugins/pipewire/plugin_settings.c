/*
 * Turns the tamvox.* keys of a string dictionary into a settings record and writes that record
 * back as text. Parsing sets the defaults and then runs the update, which changes only the
 * settings whose keys are present. The update stops at the first bad value with a negative errno
 * code and a message in the record's error field; keys handled before it stay applied.
 */
#include "plugin_settings.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The order is shared with tamvox_plugin_settings_format, which fills values[0] to values[3] by
   position. The defaults in the last column repeat what tamvox_plugin_settings_init sets, so
   change both together. */
static const struct tamvox_plugin_property properties[] = {
    {"tamvox.preset", "Preset of the echo canceller's parameter table", "default"},
    {"tamvox.params", "Path of a parameter block file (wins over the preset)", ""},
    {"tamvox.suppression", "Residual-echo suppression level 0..3", "0"},
    {"tamvox.ref-delay", "Reference delay in ms (0..500) or auto", "auto"},
};

const struct tamvox_plugin_property* tamvox_plugin_property_at(int index) {
  if (index < 0 || index >= (int)(sizeof properties / sizeof properties[0])) return NULL;
  return &properties[index];
}

void tamvox_plugin_settings_init(struct tamvox_plugin_settings* settings) {
  memset(settings, 0, sizeof *settings);
  snprintf(settings->preset, sizeof settings->preset, "default");
  settings->ref_delay_auto = 1;
}

void tamvox_plugin_settings_clear(struct tamvox_plugin_settings* settings) {
  tamvox_plugin_settings_init(settings);
}

/* Returns the code it is given, so a caller can record the message and leave in one statement. */
static int fail(struct tamvox_plugin_settings* settings, int code, const char* what,
                const char* value) {
  snprintf(settings->error, sizeof settings->error, "%s: '%s'", what, value);
  return code;
}

/* A whole decimal number in [0, max]. */
static int parse_count(const char* text, uint32_t max, uint32_t* out) {
  char* end = NULL;
  /* strtoul reports overflow only through errno, so a value left from an earlier call would look
     like a failure. */
  errno = 0;
  /* strtoul itself would take leading spaces and a sign; demanding a digit first refuses " 5",
     "-1" and empty text. */
  if (text[0] < '0' || text[0] > '9') return -1;
  unsigned long value = strtoul(text, &end, 10);
  /* "20ms" stops at 'm' and is refused. *out is written only on success, so a bad value leaves the
     old setting. */
  if (errno != 0 || *end != '\0' || value > max) return -1;
  *out = (uint32_t)value;
  return 0;
}

static int read_block(struct tamvox_plugin_settings* settings, const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return fail(settings, -errno, "cannot open tamvox.params", path);
  size_t bytes = fread(settings->params_block, 1, sizeof settings->params_block, file);
  /* Trying one more byte tells a file that exactly fills the buffer from a longer one. */
  int longer = fgetc(file) != EOF;
  /* fgetc also gives EOF on a read error, so the flag is checked, and before fclose ends the
     stream. */
  int error = ferror(file);
  fclose(file);
  if (error) return fail(settings, -EIO, "cannot read tamvox.params", path);
  if (longer) return fail(settings, -EFBIG, "tamvox.params is larger than 4096 bytes", path);
  if (bytes == 0) return fail(settings, -EINVAL, "tamvox.params is empty", path);
  settings->params_block_bytes = (uint32_t)bytes;
  snprintf(settings->params_path, sizeof settings->params_path, "%s", path);
  return 0;
}

int tamvox_plugin_settings_update(struct tamvox_plugin_settings* settings,
                                  const struct spa_dict* args) {
  if (args == NULL) return 0;
  settings->error[0] = '\0';
  const char* value;
  if ((value = spa_dict_lookup(args, "tamvox.preset")) != NULL) {
    if (strlen(value) >= sizeof settings->preset) {
      return fail(settings, -EINVAL, "tamvox.preset is too long", value);
    }
    snprintf(settings->preset, sizeof settings->preset, "%s", value);
  }
  if ((value = spa_dict_lookup(args, "tamvox.params")) != NULL) {
    /* Forgotten before reading, so an empty value drops the block and a failed read leaves its
       size at 0. */
    settings->params_block_bytes = 0;
    settings->params_path[0] = '\0';
    if (value[0] != '\0') {
      int res = read_block(settings, value);
      if (res < 0) return res;
    }
  }
  if ((value = spa_dict_lookup(args, "tamvox.suppression")) != NULL) {
    if (parse_count(value, 3, &settings->suppression) < 0) {
      return fail(settings, -EINVAL, "tamvox.suppression must be 0..3", value);
    }
  }
  if ((value = spa_dict_lookup(args, "tamvox.ref-delay")) != NULL) {
    if (strcmp(value, "auto") == 0) {
      settings->ref_delay_auto = 1;
    } else if (parse_count(value, TAMVOX_PLUGIN_MAX_DELAY_MS, &settings->ref_delay_ms) == 0) {
      settings->ref_delay_auto = 0;
    } else {
      return fail(settings, -EINVAL, "tamvox.ref-delay must be 0..500 (ms) or auto", value);
    }
  }
  return 0;
}

int tamvox_plugin_settings_parse(struct tamvox_plugin_settings* settings,
                                 const struct spa_dict* args) {
  tamvox_plugin_settings_init(settings);
  return tamvox_plugin_settings_update(settings, args);
}

void tamvox_plugin_settings_format(const struct tamvox_plugin_settings* settings,
                                   char values[4][TAMVOX_PLUGIN_VALUE_MAX]) {
  snprintf(values[0], TAMVOX_PLUGIN_VALUE_MAX, "%s", settings->preset);
  snprintf(values[1], TAMVOX_PLUGIN_VALUE_MAX, "%s", settings->params_path);
  snprintf(values[2], TAMVOX_PLUGIN_VALUE_MAX, "%u", settings->suppression);
  if (settings->ref_delay_auto) {
    snprintf(values[3], TAMVOX_PLUGIN_VALUE_MAX, "auto");
  } else {
    snprintf(values[3], TAMVOX_PLUGIN_VALUE_MAX, "%u", settings->ref_delay_ms);
  }
}
