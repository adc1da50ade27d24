/*
 * Turns the tamvox.* text properties into checked settings for the echo canceller, and settings
 * back into text. The keys table ties each key to its defaults, its part flag and its parse,
 * format and same functions, and the public functions work by walking that table. The defaults
 * have to be filled in first, because an update touches only the keys it is given. A parser writes
 * to the settings only once its value has passed, so a refused value leaves the earlier one whole
 * and an update can report it as kept. Comparing two settings yields the flags of the parts that
 * differ.
 */
#include "plugin_settings.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tamvox/preproc.h"

/* Whether the library takes this block (NULL: none) and suppression level,
 * asked of a short-lived one-channel canceller: the stream's own may be
 * running on the data thread meanwhile. LIBRARY_UNASKED: no canceller could
 * be made to ask. */
#define LIBRARY_UNASKED (-1000)
static int32_t library_takes(const void* block, uint32_t bytes, uint32_t level) {
  PreProcWaveFormat in = {1, 2, 16000, 64000, 4, 16, 0};
  PreProcWaveFormat out = {1, 1, 16000, 32000, 2, 16, 0};
  PreProcStreamDesc desc = {0, 0, &in, &out, 0, 1, 1, 1};
  PreProcHandle* handle = NULL;
  int32_t result = TamvoxPreProcInitialize(&handle, &desc);
  /* Every failure to set up is folded into one code, so that callers can tell "refused by the
     library" from "could not be asked" and answer -ENOMEM for the latter. */
  if (result != PreProcOk) result = LIBRARY_UNASKED;
  if (result == PreProcOk && block != NULL) {
    result = TamvoxPreProcSetParameterBlock(handle, block, bytes);
  }
  /* Level 0 means there is no level to ask about. A refused block skips this step, so the result
     is that of the first refusal. */
  if (result == PreProcOk && level != 0) result = TamvoxPreProcSetSuppression(handle, level);
  if (handle != NULL) TamvoxPreProcRelease(handle);
  return result;
}

/* A whole decimal number in [0, max]. */
static int parse_count(const char* text, uint32_t max, uint32_t* out) {
  /* strtoul would skip leading blanks and take a sign, turning "-1" into a huge number; asking for
     a digit first rules that out and refuses empty text as well. */
  if (text[0] < '0' || text[0] > '9') return -1;
  char* end = NULL;
  errno = 0;
  unsigned long value = strtoul(text, &end, 10);
  /* The range is checked while the value is still an unsigned long: where that type has 64 bits,
     4294967296 would become 0 if it were narrowed first. Trailing text, as in "12ms", leaves *end
     non-zero and is refused. */
  if (errno != 0 || *end != '\0' || value > max) return -1;
  *out = (uint32_t)value;
  return 0;
}

static void unasked(char* why, size_t why_size) {
  snprintf(why, why_size,
           "cannot check it: no canceller could be made to ask (out of memory, or of locked "
           "memory: see ulimit -l)");
}

/* Looks the name up into a local block and copies name, block and size together at the end, so the
   three always belong to the same preset. The block is stored even while a parameter file is in
   force, ready for when the file is cleared. */
static int parse_preset(struct tamvox_plugin_settings* s, const char* value, char* why,
                        size_t why_size) {
  uint32_t bytes = 0;
  if (value[0] == '\0') {
    snprintf(why, why_size, "empty");
    return -EINVAL;
  }
  /* Equal length is refused too, since the terminating zero needs a place; the copy into s->preset
     below can therefore not cut the name. */
  if (strlen(value) >= sizeof s->preset) {
    snprintf(why, why_size, "longer than any preset name");
    return -EINVAL;
  }
  unsigned char block[TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES];
  int32_t result = TamvoxPreProcGetPresetBlock(value, block, sizeof block, &bytes);
  if (result == PreProcInvalidArgument) {
    size_t at = (size_t)snprintf(why, why_size, "no such preset; the presets are");
    /* snprintf returns the length it wanted, not what it wrote, so `at` can pass why_size once the
       list is cut. The test ends the loop then, before why_size - at could wrap to a huge size. */
    for (uint32_t i = 0; i < TamvoxPreProcPresetCount() && at < why_size; ++i) {
      at += (size_t)snprintf(why + at, why_size - at, "%s %s", i ? "," : "",
                             TamvoxPreProcPresetName(i));
    }
    return -EINVAL;
  }
  if (result != PreProcOk) {
    snprintf(why, why_size, "the presets cannot be read (result %d)", (int)result);
    return -ENOMEM;
  }
  snprintf(s->preset, sizeof s->preset, "%s", value);
  memcpy(s->preset_block, block, bytes);
  s->preset_block_bytes = bytes;
  return 0;
}

static void format_preset(const struct tamvox_plugin_settings* s, char* out, size_t size) {
  snprintf(out, size, "%s", s->preset);
}

/* Preset and block file feed one thing, the parameters the canceller gets:
 * the file's block while there is one, else the preset's. The same block by
 * either way is no change. */
static int same_parameters(const struct tamvox_plugin_settings* a,
                           const struct tamvox_plugin_settings* b) {
  const unsigned char* left = a->params_block_bytes > 0 ? a->params_block : a->preset_block;
  const unsigned char* right = b->params_block_bytes > 0 ? b->params_block : b->preset_block;
  uint32_t left_bytes = a->params_block_bytes > 0 ? a->params_block_bytes : a->preset_block_bytes;
  uint32_t right_bytes = b->params_block_bytes > 0 ? b->params_block_bytes : b->preset_block_bytes;
  /* The sizes are compared first, so memcmp never runs past the shorter block. */
  return left_bytes == right_bytes && memcmp(left, right, left_bytes) == 0;
}

/* Only a regular file is read: a FIFO or a device could block init or feed
 * it without end. */
static int parse_params(struct tamvox_plugin_settings* s, const char* value, char* why,
                        size_t why_size) {
  if (value[0] == '\0') { /* no block: the preset again */
    /* Clearing the size is what drops the file's block: same_parameters looks at the size before
       the bytes, so the old bytes may stay. */
    s->params_path[0] = '\0';
    s->params_block_bytes = 0;
    return 0;
  }
  if (strlen(value) >= sizeof s->params_path) {
    snprintf(why, why_size, "path too long");
    return -ENAMETOOLONG;
  }
  /* The open comes before the type check, so it must not hang itself: without O_NONBLOCK, opening
     a FIFO that has no writer would wait here. O_NOCTTY keeps a terminal from becoming the
     controlling one. */
  int fd = open(value, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    /* errno is saved at once, as the calls that follow may change it. */
    int code = errno;
    snprintf(why, why_size, "cannot open it: %s", strerror(code));
    return -code;
  }
  struct stat st;
  /* The check is made on the open descriptor and not on the path, so the file tested is the file
     read. */
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    snprintf(why, why_size, "not a regular file");
    return -EINVAL;
  }
  /* One byte more than a block, so that a file that is too long shows itself without being read to
     its end. */
  unsigned char block[TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES + 1];
  size_t got = 0;
  /* read may return less than was asked for, so it is repeated until the buffer is full or the
     file ends; a call interrupted by a signal is tried again. */
  while (got < sizeof block) {
    ssize_t n = read(fd, block + got, sizeof block - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      close(fd);
      snprintf(why, why_size, "cannot read it: %s", strerror(code));
      return -code;
    }
    if (n == 0) break;
    got += (size_t)n;
  }
  close(fd);
  if (got != TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES) {
    /* A full buffer only proves that the file is longer than a block. With a block of N bytes, a
       file of N + 5 stops at N + 1 read and is reported as "over N bytes". */
    snprintf(why, why_size, "not a parameter block (%s%zu bytes, one has %d)",
             got == sizeof block ? "over " : "", got == sizeof block ? got - 1 : got,
             TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES);
    return -EINVAL;
  }
  int32_t result = library_takes(block, (uint32_t)got, 0);
  if (result == LIBRARY_UNASKED) {
    unasked(why, why_size);
    return -ENOMEM;
  }
  if (result != PreProcOk) {
    snprintf(why, why_size, "the canceller refuses it (result %d, see docs/tuning.md)",
             (int)result);
    return -EINVAL;
  }
  /* Block, size and path change together, after the library has accepted the block. The settings
     hold the contents, so a later edit of the file counts only when the key is parsed again. */
  memcpy(s->params_block, block, got);
  s->params_block_bytes = (uint32_t)got;
  snprintf(s->params_path, sizeof s->params_path, "%s", value);
  return 0;
}

static void format_params(const struct tamvox_plugin_settings* s, char* out, size_t size) {
  snprintf(out, size, "%s", s->params_path);
}

static int parse_suppression(struct tamvox_plugin_settings* s, const char* value, char* why,
                             size_t why_size) {
  uint32_t level = 0;
  if (parse_count(value, 3, &level) < 0) {
    snprintf(why, why_size, "a level is 0 to 3");
    return -EINVAL;
  }
  /* Level 0 is taken without asking the library, so the default can be set even when no canceller
     can be made. */
  const int32_t result = level != 0 ? library_takes(NULL, 0, level) : PreProcOk;
  if (result == LIBRARY_UNASKED) {
    unasked(why, why_size);
    return -ENOMEM;
  }
  if (result != PreProcOk) {
    snprintf(why, why_size, "this build has no level %u", level);
    return -ENOTSUP;
  }
  s->suppression = level;
  return 0;
}

static void format_suppression(const struct tamvox_plugin_settings* s, char* out, size_t size) {
  snprintf(out, size, "%u", s->suppression);
}

static int same_suppression(const struct tamvox_plugin_settings* a,
                            const struct tamvox_plugin_settings* b) {
  return a->suppression == b->suppression;
}

static int parse_ref_delay(struct tamvox_plugin_settings* s, const char* value, char* why,
                           size_t why_size) {
  uint32_t ms = 0;
  if (strcmp(value, "auto") == 0) {
    s->ref_delay_auto = 1;
    /* The number is reset with the flag because same_ref_delay compares both: going from 120 to
       auto must equal an auto that never had a number. A plain "0" still differs from auto by the
       flag. */
    s->ref_delay_ms = 0;
    return 0;
  }
  if (parse_count(value, TAMVOX_PLUGIN_MAX_DELAY_MS, &ms) < 0) {
    snprintf(why, why_size, "a whole number of milliseconds 0 to %u, or auto",
             TAMVOX_PLUGIN_MAX_DELAY_MS);
    return -EINVAL;
  }
  s->ref_delay_auto = 0;
  s->ref_delay_ms = ms;
  return 0;
}

static void format_ref_delay(const struct tamvox_plugin_settings* s, char* out, size_t size) {
  if (s->ref_delay_auto) {
    snprintf(out, size, "auto");
  } else {
    snprintf(out, size, "%u", s->ref_delay_ms);
  }
}

static int same_ref_delay(const struct tamvox_plugin_settings* a,
                          const struct tamvox_plugin_settings* b) {
  return a->ref_delay_auto == b->ref_delay_auto && a->ref_delay_ms == b->ref_delay_ms;
}

static int parse_ref_mode(struct tamvox_plugin_settings* s, const char* value, char* why,
                          size_t why_size) {
  if (strcmp(value, "mix") == 0) {
    s->reference_mode = TAMVOX_PREPROC_REFERENCE_MIX;
  } else if (strcmp(value, "separate") == 0) {
    s->reference_mode = TAMVOX_PREPROC_REFERENCE_SEPARATE;
  } else {
    snprintf(why, why_size, "mix or separate");
    return -EINVAL;
  }
  return 0;
}

static void format_ref_mode(const struct tamvox_plugin_settings* s, char* out, size_t size) {
  snprintf(out, size, "%s",
           s->reference_mode == TAMVOX_PREPROC_REFERENCE_SEPARATE ? "separate" : "mix");
}

static int same_ref_mode(const struct tamvox_plugin_settings* a,
                         const struct tamvox_plugin_settings* b) {
  return a->reference_mode == b->reference_mode;
}

/* A plain decimal number (sign, digits, point, exponent): strtof alone would
 * also take "nan", "inf", hexadecimal and leading blanks; one beyond a
 * float's range sets errno. */
static int parse_ppm(const char* text, float* out) {
  if (text[0] == '\0' || strspn(text, "+-.0123456789eE") != strlen(text)) return -1;
  char* end = NULL;
  errno = 0;
  float value = strtof(text, &end);
  /* The character filter lets through text such as "1-2" or "-"; strtof stops early on these, *end
     is not zero and they are refused. */
  if (errno != 0 || *end != '\0') return -1;
  if (value > TAMVOX_PREPROC_MAX_CLOCK_SKEW_PPM || value < -TAMVOX_PREPROC_MAX_CLOCK_SKEW_PPM) {
    return -1;
  }
  *out = value == 0.0f ? 0.0f : value; /* -0 shows as 0 */
  return 0;
}

static int parse_clock_skew(struct tamvox_plugin_settings* s, const char* value, char* why,
                            size_t why_size) {
  float ppm = 0.0f;
  if (strcmp(value, "auto") == 0) {
    s->clock_skew_auto = 1;
    s->clock_skew_ppm = 0.0f;
    return 0;
  }
  if (parse_ppm(value, &ppm) < 0) {
    snprintf(why, why_size, "a number of ppm from -%g to %g, or auto",
             (double)TAMVOX_PREPROC_MAX_CLOCK_SKEW_PPM, (double)TAMVOX_PREPROC_MAX_CLOCK_SKEW_PPM);
    return -EINVAL;
  }
  s->clock_skew_auto = 0;
  s->clock_skew_ppm = ppm;
  return 0;
}

/* The shortest text that reads back as the same float, so that what pw-dump
 * shows is what the canceller has. */
static void format_clock_skew(const struct tamvox_plugin_settings* s, char* out, size_t size) {
  if (s->clock_skew_auto) {
    snprintf(out, size, "auto");
    return;
  }
  /* For 12.5, no decimals gives a whole number that reads back differently, while one decimal
     gives "12.5", which matches and ends the loop. */
  for (int decimals = 0; decimals <= 9; ++decimals) {
    snprintf(out, size, "%.*f", decimals, (double)s->clock_skew_ppm);
    if (strtof(out, NULL) == s->clock_skew_ppm) return;
  }
  /* Reached by values too small for nine decimals, such as 1e-12, which would print as zero. Nine
     significant digits are enough to identify any float, and parse_ppm accepts the exponent form. */
  snprintf(out, size, "%.9g", (double)s->clock_skew_ppm);
}

static int same_clock_skew(const struct tamvox_plugin_settings* a,
                           const struct tamvox_plugin_settings* b) {
  /* Exact comparison is sound here, since parse_ppm lets no NaN through. */
  return a->clock_skew_auto == b->clock_skew_auto && a->clock_skew_ppm == b->clock_skew_ppm;
}

/* One entry a key. */
static const struct tamvox_plugin_key keys[] = {
    {"tamvox.preset", "Preset of the echo canceller's parameter table", "default", NULL,
     TAMVOX_PLUGIN_PART_PARAMETERS, parse_preset, format_preset, same_parameters},
    {"tamvox.params", "Path of a parameter block file (wins over the preset)", "", NULL,
     TAMVOX_PLUGIN_PART_PARAMETERS, parse_params, format_params, same_parameters},
    {"tamvox.suppression", "Residual-echo suppression level 0..3", "0", NULL,
     TAMVOX_PLUGIN_PART_SUPPRESSION, parse_suppression, format_suppression, same_suppression},
    {"tamvox.ref-delay", "Reference delay in ms (0..500) or auto", "auto", NULL,
     TAMVOX_PLUGIN_PART_DELAY, parse_ref_delay, format_ref_delay, same_ref_delay},
    /* Mix mode leaves most of a stereo sink's echo when its channels differ. */
    {"tamvox.ref-mode", "Loudspeaker channels cancelled as their mix or separately", "mix",
     "separate", TAMVOX_PLUGIN_PART_REFERENCE_MODE, parse_ref_mode, format_ref_mode, same_ref_mode},
    {"tamvox.clock-skew", "Loudspeaker clock skew in ppm (-1000..1000) or auto", "auto", NULL,
     TAMVOX_PLUGIN_PART_CLOCK_SKEW, parse_clock_skew, format_clock_skew, same_clock_skew},
};

uint32_t tamvox_plugin_key_count(void) {
  return sizeof keys / sizeof keys[0];
}

/* NULL past the last key, so a caller can also walk the table until it ends. */
const struct tamvox_plugin_key* tamvox_plugin_key_at(uint32_t index) {
  return index < tamvox_plugin_key_count() ? &keys[index] : NULL;
}

static const struct tamvox_plugin_key* find_key(const char* name) {
  for (uint32_t i = 0; i < tamvox_plugin_key_count(); ++i) {
    if (strcmp(keys[i].name, name) == 0) return &keys[i];
  }
  return NULL;
}

/* Only tamvox.ref-mode has a stereo default: it gives "separate" from two reference channels up
   and "mix" for 0 or 1. */
const char* tamvox_plugin_key_default(const struct tamvox_plugin_key* key,
                                      uint32_t reference_channels) {
  if (reference_channels >= 2 && key->stereo_default_value != NULL) {
    return key->stereo_default_value;
  }
  return key->default_value;
}

void tamvox_plugin_settings_defaults(struct tamvox_plugin_settings* settings,
                                     uint32_t reference_channels) {
  /* Zeroing comes first because each parser sets only its own fields; a default that is refused
     leaves its fields at zero. */
  memset(settings, 0, sizeof *settings);
  settings->reference_channels = reference_channels;
  char why[64];
  for (uint32_t i = 0; i < tamvox_plugin_key_count(); ++i) {
    /* No default makes a parser build a canceller or open a file: the parameter path is empty and
       the suppression level is 0. */
    keys[i].parse(settings, tamvox_plugin_key_default(&keys[i], reference_channels), why,
                  sizeof why);
  }
}

static void report_unknown(const char* name, tamvox_plugin_report report, void* data) {
  char message[512];
  size_t at =
      (size_t)snprintf(message, sizeof message, "unknown key '%.64s' ignored; the keys are", name);
  /* Same guard as in the preset list: once the message is full the loop ends, before the remaining
     size could wrap. */
  for (uint32_t i = 0; i < tamvox_plugin_key_count() && at < sizeof message; ++i) {
    at += (size_t)snprintf(message + at, sizeof message - at, "%s %s", i ? "," : "", keys[i].name);
  }
  report(data, TAMVOX_PLUGIN_UNKNOWN_KEY, message);
}

/* Applies the entries in the dictionary's order, directly to `settings`. A bad entry is counted
   and reported, and the others still take effect, so a result above 0 does not mean that nothing
   changed. If a key occurs twice, the later good value stands. Parsing may read a file and build a
   canceller, so a call can take time. */
int tamvox_plugin_settings_update(struct tamvox_plugin_settings* settings,
                                  const struct spa_dict* args, tamvox_plugin_report report,
                                  void* data) {
  if (args == NULL) return 0;
  int problems = 0;
  const struct spa_dict_item* item;
  spa_dict_for_each(item, args) {
    /* A missing value is treated as empty text: for tamvox.params that drops the file, while the
       other keys refuse it. */
    const char* value = item->value != NULL ? item->value : "";
    const struct tamvox_plugin_key* key = find_key(item->key);
    if (key == NULL) {
      ++problems;
      if (report != NULL) report_unknown(item->key, report, data);
      continue;
    }
    char why[384];
    if (key->parse(settings, value, why, sizeof why) < 0) {
      ++problems;
      if (report != NULL) {
        char kept[TAMVOX_PLUGIN_VALUE_MAX];
        /* Room for the whole reason, for both values cut to 64 characters, and for the key's name
           with the fixed words around them. */
        char message[sizeof why + 2 * 80 + 64];
        /* The refused parse changed nothing, so this formats the value still in force. */
        key->format(settings, kept, sizeof kept);
        snprintf(message, sizeof message, "%s = '%.64s' refused: %s; keeping '%.64s'", key->name,
                 value, why, kept);
        report(data, TAMVOX_PLUGIN_BAD_VALUE, message);
      }
    }
  }
  return problems;
}

/* Both parameter keys share one flag and one comparison, so changing the preset while a file's
   block is in force reports no change. The number of reference channels is not a key, and a
   difference in it is not reported. */
unsigned tamvox_plugin_settings_changes(const struct tamvox_plugin_settings* a,
                                        const struct tamvox_plugin_settings* b) {
  unsigned parts = 0;
  for (uint32_t i = 0; i < tamvox_plugin_key_count(); ++i) {
    const struct tamvox_plugin_key* key = &keys[i];
    int same;
    /* A key without its own comparison is judged by its formatted text, so two values that print
       alike count as the same. */
    if (key->same != NULL) {
      same = key->same(a, b);
    } else {
      char left[TAMVOX_PLUGIN_VALUE_MAX], right[TAMVOX_PLUGIN_VALUE_MAX];
      key->format(a, left, sizeof left);
      key->format(b, right, sizeof right);
      same = strcmp(left, right) == 0;
    }
    if (!same) parts |= key->part;
  }
  return parts;
}
