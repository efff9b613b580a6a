/* The yardstick the helper's load program measures the helper against: the
 * least a careful C server does to refuse a request whose signature fails,
 * with the same frames, the same envelope and the same answer. One thread
 * per logical processor blocks in accept() on the one listening socket (the
 * kernel wakes one of them per client), reads the frame, reads the envelope's
 * JSON once, building the signed text as it goes (strings decoded and
 * written again, as the helper rebuilds that text rather than trusting the
 * bytes received), decodes the base64 signature, verifies it and writes the
 * answer. What it leaves out, beside running verbs: the helper's table of
 * connections, its replay guard, its log, and the typed reading of each
 * verb's fields (here any JSON object is a verb, signed in the order sent).
 *
 *   kx_minimal_refuser SOCKET_PATH KEY_HEX
 */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <sodium.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

enum { MAX_BODY = 65536, MAX_DEPTH = 64 };

/* The helper's own answers, byte for byte where it has one. */
static const char REFUSED[] = "{\"ok\":false,\"message\":\"refused: bad or absent cloud signature\",\"change\":null}";
static const char MALFORMED[] = "{\"ok\":false,\"message\":\"malformed request\",\"change\":null}";
static const char VERIFIED[] = "{\"ok\":true,\"message\":\"signature verified; no verb runs here\",\"change\":null}";

static unsigned char g_key[crypto_sign_PUBLICKEYBYTES];
static int g_listener = -1;

typedef struct {
  const unsigned char *p, *end;
} In;

/* A bounded output; `full` once something did not fit (the text is then
 * refused, never cut). */
typedef struct {
  unsigned char *p, *end;
  int full;
} Out;

static void put(Out *o, const void *s, size_t n) {
  if (!o) return;
  if ((size_t)(o->end - o->p) < n) {
    o->full = 1;
    return;
  }
  memcpy(o->p, s, n);
  o->p += n;
}

static void ws(In *in) {
  while (in->p < in->end && (*in->p == ' ' || *in->p == '\t' || *in->p == '\n' || *in->p == '\r')) ++in->p;
}

/* The length of the well-formed UTF-8 sequence of two to four bytes at p, or 0. */
static size_t utf8_len(const unsigned char *p, const unsigned char *end) {
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (*p >= 0xC2 && *p <= 0xDF) len = 2;
  else if (*p >= 0xE0 && *p <= 0xEF) len = 3, lo = *p == 0xE0 ? 0xA0 : 0x80, hi = *p == 0xED ? 0x9F : 0xBF;
  else if (*p >= 0xF0 && *p <= 0xF4) len = 4, lo = *p == 0xF0 ? 0x90 : 0x80, hi = *p == 0xF4 ? 0x8F : 0xBF;
  else return 0;
  if ((size_t)(end - p) < len || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

static int hex4(In *in, unsigned *v) {
  if (in->end - in->p < 4) return 0;
  *v = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = *in->p++;
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return 0;
    *v = *v << 4 | (unsigned)d;
  }
  return 1;
}

/* One decoded character written out: as it is, or quoted again as the
 * helper's writer quotes (only '"', '\\' and control characters escaped). */
static void emit(Out *o, const unsigned char *s, size_t n, int requote) {
  static const char hex[] = "0123456789abcdef";
  if (!requote || n != 1 || (s[0] >= 0x20 && s[0] != '"' && s[0] != '\\')) return put(o, s, n);
  const char *short_form = s[0] == '"' ? "\\\"" : s[0] == '\\' ? "\\\\" : s[0] == '\b' ? "\\b" : s[0] == '\t' ? "\\t"
                         : s[0] == '\n' ? "\\n" : s[0] == '\f' ? "\\f" : s[0] == '\r' ? "\\r" : NULL;
  if (short_form) return put(o, short_form, 2);
  const char u[6] = {'\\', 'u', '0', '0', hex[s[0] >> 4], hex[s[0] & 15]};
  put(o, u, 6);
}

/* The string at in->p (its opening quote), decoded into `o`, or quoted again
 * there when `requote`; 0 when it is not a well-formed JSON string. */
static int string(In *in, Out *o, int requote) {
  if (in->p >= in->end || *in->p != '"') return 0;
  ++in->p;
  if (requote) put(o, "\"", 1);
  for (;;) {
    const unsigned char *run = in->p;
    while (in->p < in->end && *in->p >= 0x20 && *in->p < 0x80 && *in->p != '"' && *in->p != '\\') ++in->p;
    if (in->p > run) put(o, run, (size_t)(in->p - run));
    if (in->p >= in->end || *in->p < 0x20) return 0;
    if (*in->p == '"') {
      ++in->p;
      if (requote) put(o, "\"", 1);
      return 1;
    }
    if (*in->p >= 0x80) {
      const size_t n = utf8_len(in->p, in->end);
      if (!n) return 0;
      put(o, in->p, n);
      in->p += n;
      continue;
    }
    if (++in->p >= in->end) return 0;
    const unsigned char e = *in->p++;
    unsigned char c = e == '"' ? '"' : e == '\\' ? '\\' : e == '/' ? '/' : e == 'b' ? '\b' : e == 'f' ? '\f'
                    : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : 0;
    if (c) {
      emit(o, &c, 1, requote);
      continue;
    }
    unsigned cp, low;
    if (e != 'u' || !hex4(in, &cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return 0;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (in->end - in->p < 2 || in->p[0] != '\\' || in->p[1] != 'u') return 0;
      in->p += 2;
      if (!hex4(in, &low) || low < 0xDC00 || low > 0xDFFF) return 0;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    unsigned char u[4];
    size_t n;
    if (cp < 0x80) u[0] = (unsigned char)cp, n = 1;
    else if (cp < 0x800) u[0] = (unsigned char)(0xC0 | cp >> 6), u[1] = (unsigned char)(0x80 | (cp & 63)), n = 2;
    else if (cp < 0x10000)
      u[0] = (unsigned char)(0xE0 | cp >> 12), u[1] = (unsigned char)(0x80 | (cp >> 6 & 63)), u[2] = (unsigned char)(0x80 | (cp & 63)), n = 3;
    else
      u[0] = (unsigned char)(0xF0 | cp >> 18), u[1] = (unsigned char)(0x80 | (cp >> 12 & 63)),
      u[2] = (unsigned char)(0x80 | (cp >> 6 & 63)), u[3] = (unsigned char)(0x80 | (cp & 63)), n = 4;
    emit(o, u, n, requote);
  }
}

static int digits(In *in) {
  const unsigned char *start = in->p;
  while (in->p < in->end && *in->p >= '0' && *in->p <= '9') ++in->p;
  return in->p > start;
}

/* Any JSON value, written compactly into `o` (NULL: only checked). */
static int value(In *in, Out *o, int depth) {
  ws(in);
  if (in->p >= in->end || depth > MAX_DEPTH) return 0;
  const unsigned char c = *in->p;
  if (c == '"') return string(in, o, 1);
  if (c == '{' || c == '[') {
    const unsigned char close = c == '{' ? '}' : ']';
    put(o, in->p++, 1);
    ws(in);
    if (in->p < in->end && *in->p == close) return put(o, in->p++, 1), 1;
    for (;;) {
      if (c == '{') {
        ws(in);
        if (!string(in, o, 1)) return 0;
        ws(in);
        if (in->p >= in->end || *in->p != ':') return 0;
        put(o, in->p++, 1);
      }
      if (!value(in, o, depth + 1)) return 0;
      ws(in);
      if (in->p >= in->end) return 0;
      if (*in->p == close) return put(o, in->p++, 1), 1;
      if (*in->p != ',') return 0;
      put(o, in->p++, 1);
    }
  }
  static const char *const words[] = {"true", "false", "null"};
  for (int i = 0; i < 3; ++i) {
    const size_t n = strlen(words[i]);
    if ((size_t)(in->end - in->p) >= n && memcmp(in->p, words[i], n) == 0) return put(o, in->p, n), in->p += n, 1;
  }
  const unsigned char *start = in->p;
  if (*in->p == '-') ++in->p;
  if (in->p < in->end && *in->p == '0') ++in->p;
  else if (!digits(in)) return 0;
  if (in->p < in->end && *in->p == '.' && (++in->p, !digits(in))) return 0;
  if (in->p < in->end && (*in->p == 'e' || *in->p == 'E')) {
    ++in->p;
    if (in->p < in->end && (*in->p == '+' || *in->p == '-')) ++in->p;
    if (!digits(in)) return 0;
  }
  put(o, start, (size_t)(in->p - start));
  return 1;
}

/* The envelope {"op_id":..., "verb":{...}, "signature":...}: op_id and the
 * signature decoded, the verb written compactly; each member exactly once. */
static int envelope(In *in, Out *op_id, Out *verb, Out *signature) {
  int seen = 0;
  ws(in);
  if (in->p >= in->end || *in->p++ != '{') return 0;
  for (;;) {
    unsigned char name[16];
    Out key = {name, name + sizeof name, 0};
    ws(in);
    if (!string(in, &key, 0)) return 0;
    const size_t n = key.full ? 0 : (size_t)(key.p - name);
    const int which = n == 5 && !memcmp(name, "op_id", 5) ? 1 : n == 4 && !memcmp(name, "verb", 4) ? 2
                    : n == 9 && !memcmp(name, "signature", 9) ? 4 : 0;
    ws(in);
    if (in->p >= in->end || *in->p++ != ':' || (seen & which)) return 0;
    seen |= which;
    ws(in);
    if (which == 1 && !string(in, op_id, 0)) return 0;
    if (which == 4 && !string(in, signature, 0)) return 0;
    if (which == 2 && (in->p >= in->end || *in->p != '{' || !value(in, verb, 0))) return 0;
    if (which == 0 && !value(in, NULL, 0)) return 0;
    ws(in);
    if (in->p >= in->end) return 0;
    if (*in->p == '}') break;
    if (*in->p++ != ',') return 0;
  }
  ++in->p;
  ws(in);
  return in->p == in->end && seen == 7 && !op_id->full && !verb->full && !signature->full;
}

/* Each serving thread's buffers: a whole frame, and the parts of the text. */
static __thread unsigned char t_frame[4 + MAX_BODY];
static __thread unsigned char t_op_id[MAX_BODY], t_verb[MAX_BODY], t_signature[MAX_BODY];
static __thread unsigned char t_text[2 * MAX_BODY + 8];

static const char *answer_to(const unsigned char *body, size_t size) {
  In in = {body, body + size};
  Out op_id = {t_op_id, t_op_id + MAX_BODY, 0}, verb = {t_verb, t_verb + MAX_BODY, 0};
  Out signature = {t_signature, t_signature + MAX_BODY, 0};
  if (!envelope(&in, &op_id, &verb, &signature)) return MALFORMED;
  Out text = {t_text, t_text + sizeof t_text, 0};
  put(&text, "elev|", 5);
  put(&text, t_op_id, (size_t)(op_id.p - t_op_id));
  put(&text, "|", 1);
  put(&text, t_verb, (size_t)(verb.p - t_verb));
  unsigned char sig[crypto_sign_BYTES];
  size_t sig_size = 0;
  const char *sig_end = NULL;
  const size_t sig_text = (size_t)(signature.p - t_signature);
  if (sodium_base642bin(sig, sizeof sig, (const char *)t_signature, sig_text, NULL, &sig_size, &sig_end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      sig_end != (const char *)t_signature + sig_text || sig_size != sizeof sig)
    return REFUSED;
  return crypto_sign_verify_detached(sig, t_text, (size_t)(text.p - t_text), g_key) == 0 ? VERIFIED : REFUSED;
}

static void serve(int fd) {
  /* A client that stalls holds its thread no longer than the helper's
   * deadlines would let it hold a place. */
  const struct timeval read_limit = {10, 0}, write_limit = {5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);
  size_t got = 0, need = 4;
  while (got < need) {
    const ssize_t n = read(fd, t_frame + got, sizeof t_frame - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) goto done;
    got += (size_t)n;
    if (need == 4 && got >= 4) {
      const uint32_t size = t_frame[0] | t_frame[1] << 8 | t_frame[2] << 16 | (uint32_t)t_frame[3] << 24;
      if (size < 1 || size > MAX_BODY) goto done;
      need = 4 + size;
    }
  }
  const char *answer = answer_to(t_frame + 4, need - 4);
  const size_t size = strlen(answer);
  unsigned char out[4 + 128];
  out[0] = (unsigned char)size, out[1] = (unsigned char)(size >> 8), out[2] = 0, out[3] = 0;
  memcpy(out + 4, answer, size);
  for (size_t sent = 0; sent < 4 + size;) {
    const ssize_t n = send(fd, out + sent, 4 + size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += (size_t)n;
  }
done:
  close(fd);
}

static void *serve_loop(void *unused) {
  (void)unused;
  for (;;) {
    const int fd = accept4(g_listener, NULL, NULL, SOCK_CLOEXEC);
    if (fd >= 0) {
      serve(fd);
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      usleep(100 * 1000);
    }
  }
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 3 || sodium_init() < 0) {
    fprintf(stderr, "usage: kx_minimal_refuser SOCKET_PATH KEY_HEX\n");
    return 2;
  }
  size_t key_size = 0;
  const char *key_end = NULL;
  if (strlen(argv[2]) != 2 * sizeof g_key ||
      sodium_hex2bin(g_key, sizeof g_key, argv[2], strlen(argv[2]), NULL, &key_size, &key_end) != 0 ||
      key_size != sizeof g_key || key_end != argv[2] + strlen(argv[2])) {
    fprintf(stderr, "the key must be %zu hex digits\n", 2 * sizeof g_key);
    return 2;
  }
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  if (strlen(argv[1]) >= sizeof address.sun_path) {
    fprintf(stderr, "socket path too long\n");
    return 2;
  }
  strcpy(address.sun_path, argv[1]);
  unlink(argv[1]);
  g_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (g_listener < 0 || bind(g_listener, (struct sockaddr *)&address, sizeof address) != 0 ||
      listen(g_listener, SOMAXCONN) != 0) {
    perror("listen");
    return 1;
  }
  const long threads = sysconf(_SC_NPROCESSORS_ONLN);
  for (long i = 1; i < threads; ++i) {
    pthread_t t;
    if (pthread_create(&t, NULL, serve_loop, NULL) != 0) {
      perror("pthread_create");
      return 1;
    }
  }
  fprintf(stderr, "kx_minimal_refuser listening on %s with %ld threads\n", argv[1], threads);
  serve_loop(NULL);
  return 0;
}
