/* Firmware calling GNU Libtasn1's DER functions with known answers: the
   examples of ITU-T X.690 (lengths, a bit string, an object identifier,
   a high tag number) and the library's own version comparison, which
   calls the strverscmp of the gnulib convenience library merged into
   libtasn1.a. The encoding of structures is left out: it names elements
   through a 64-bit division (_asn1_ltostr), which needs the compiler's
   runtime. */
#include <libtasn1.h>
#include <string.h>

#include "check.h"

/* Lengths up to 127 take one byte. Longer ones start with 0x80 plus the number of length bytes
   that follow: 201 is 0xc9, giving 81 c9, and 435 is 1 * 256 + 0xb3, giving 82 01 b3. */
static void check_lengths(void) {
  static const struct {
    unsigned long length;
    unsigned char der[3];
    int size;
  } cases[] = {
      {38, {0x26}, 1},
      {201, {0x81, 0xc9}, 2},
      {435, {0x82, 0x01, 0xb3}, 3},
  };
  /* Room for the longest length field plus the 435 content bytes it announces. The content is
     never filled in, but asn1_get_length_der compares the length with the size it is given, so a
     3-byte buffer would turn the read-back of 435 into -4. */
  static unsigned char buffer[3 + 435];
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    int size = 0;
    asn1_length_der(cases[i].length, buffer, &size);
    check_bytes("asn1_length_der (X.690 8.1.3)", buffer, (size_t)size, cases[i].der,
                (size_t)cases[i].size);
    int read_size = 0;
    long length = asn1_get_length_der(buffer, (int)sizeof buffer, &read_size);
    check(length == (long)cases[i].length && read_size == cases[i].size,
          "asn1_get_length_der reads it back");
  }
  int read_size = 0;
  check(asn1_get_length_der((const unsigned char *)"\x80", 1, &read_size) == -1,
        "asn1_get_length_der: 0x80 is the indefinite form");
  check(asn1_get_length_der((const unsigned char *)"\x82\x01\xb3", 3, &read_size) == -4,
        "asn1_get_length_der: 435 bytes do not fit in 3");
}

static void check_bit_string(void) {
  /* X.690 8.6.4.2: '0A3B5F291CD'H, 44 bits. */
  static const unsigned char bits[] = {0x0a, 0x3b, 0x5f, 0x29, 0x1c, 0xd0};
  /* The output has no tag. 44 bits fill 6 bytes and leave 48 - 44 = 4 bits unused, so the second
     byte is 4; the first is the length, 7, counting that byte and the 6 of data. */
  static const unsigned char want[] = {0x07, 0x04, 0x0a, 0x3b, 0x5f, 0x29, 0x1c, 0xd0};
  unsigned char der[16];
  int size = 0;
  asn1_bit_der(bits, 44, der, &size);
  check_bytes("asn1_bit_der '0A3B5F291CD'H (X.690 8.6.4.2)", der, (size_t)size, want,
              sizeof want);
  unsigned char back[8];
  int read = 0, bit_length = 0;
  int rc = asn1_get_bit_der(der, size, &read, back, (int)sizeof back, &bit_length);
  check(rc == ASN1_SUCCESS && read == size && bit_length == 44 && memcmp(back, bits, 6) == 0,
        "asn1_get_bit_der reads the 44 bits back");
}

/* The first two numbers share one value, 40 * first + second, and values are written in base 128
   with the high bit set on all but the last byte. 2.999 gives 1079 = 8 * 128 + 55, hence 88 37;
   1.2 gives 42, hence 2a. */
static void check_object_ids(void) {
  static const struct {
    const char *oid;
    unsigned char der[8];
    int size;
    const char *what;
  } cases[] = {
      {"2.999.3", {0x06, 0x03, 0x88, 0x37, 0x03}, 5, "asn1_object_id_der 2.999.3 (X.690 8.19.5)"},
      {"1.2.840.113549",
       {0x06, 0x06, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d},
       8,
       "asn1_object_id_der 1.2.840.113549 (RFC 8017, rsadsi)"},
  };
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    unsigned char der[16];
    /* Capacity on the way in, encoded length on the way out, so it is set afresh for each call. */
    int size = (int)sizeof der;
    int rc = asn1_object_id_der(cases[i].oid, der, &size, 0);
    /* A failed call counts as 0 bytes, which matches no expected size, so the case is reported
       wrong without relying on what the call left in der. */
    check_bytes(cases[i].what, der, rc == ASN1_SUCCESS ? (size_t)size : 0, cases[i].der,
                (size_t)cases[i].size);
  }
  unsigned char der[16];
  int size = (int)sizeof der;
  /* Under 0 and 1 the second number stops at 39; 1.40 would give 80, the same value as 2.0. */
  check(asn1_object_id_der("1.40.9", der, &size, 0) == ASN1_VALUE_NOT_VALID,
        "asn1_object_id_der refuses 1.40.9");
}

static void check_strings(void) {
  static const unsigned char octets[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  unsigned char tl[ASN1_MAX_TL_SIZE];
  unsigned tl_size = sizeof tl;
  /* Only the tag and length go into tl; the content stays with the caller. */
  int rc = asn1_encode_simple_der(ASN1_ETYPE_OCTET_STRING, octets, sizeof octets, tl, &tl_size);
  check_bytes("asn1_encode_simple_der OCTET STRING of 8", tl, rc == ASN1_SUCCESS ? tl_size : 0,
              "\x04\x08", 2);

  static char text[200];
  memset(text, 'z', sizeof text);
  /* The previous call replaced the capacity with its result, 2, which would be too small for the 3
     bytes expected here. */
  tl_size = sizeof tl;
  rc = asn1_encode_simple_der(ASN1_ETYPE_UTF8_STRING, (const unsigned char *)text, sizeof text,
                              tl, &tl_size);
  check_bytes("asn1_encode_simple_der UTF8String of 200", tl, rc == ASN1_SUCCESS ? tl_size : 0,
              "\x0c\x81\xc8", 3);

  static unsigned char der[2 + sizeof octets];
  memcpy(der, "\x04\x08", 2);
  memcpy(der + 2, octets, sizeof octets);
  const unsigned char *content = NULL;
  unsigned content_size = 0;
  rc = asn1_decode_simple_der(ASN1_ETYPE_OCTET_STRING, der, sizeof der, &content, &content_size);
  /* The decoder copies nothing: content points into der, just past the two header bytes. */
  check(rc == ASN1_SUCCESS && content == der + 2 && content_size == sizeof octets,
        "asn1_decode_simple_der finds the 8 octets");
  rc = asn1_decode_simple_der(ASN1_ETYPE_UTF8_STRING, der, sizeof der, &content, &content_size);
  check(rc == ASN1_DER_ERROR, "asn1_decode_simple_der: an OCTET STRING is no UTF8String");
}

/* The sizes are explicit because the encodings contain zero bytes, where strlen would stop. In the
   last case the low five bits of 1f are all set, so the number follows in base 128: 81 00 is 1 *
   128 + 0, making 3 tag bytes. */
static void check_tags(void) {
  static const struct {
    const char *der;
    int der_size;
    unsigned char class;
    int size;
    unsigned long tag;
    const char *what;
  } cases[] = {
      {"\x30\x03\x02\x01\x05", 5, ASN1_CLASS_STRUCTURED, 1, ASN1_TAG_SEQUENCE,
       "asn1_get_tag_der: SEQUENCE"},
      {"\xa5\x00", 2, ASN1_CLASS_CONTEXT_SPECIFIC | ASN1_CLASS_STRUCTURED, 1, 5,
       "asn1_get_tag_der: [5] constructed"},
      {"\x1f\x81\x00\x00", 4, ASN1_CLASS_UNIVERSAL, 3, 128,
       "asn1_get_tag_der: tag 128 in the high-tag-number form (X.690 8.1.2.4)"},
  };
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* Starts at a value no case expects; 0 would equal ASN1_CLASS_UNIVERSAL and hide an output
       that was never set. */
    unsigned char class = 0xff;
    int size = 0;
    unsigned long tag = 0;
    int rc = asn1_get_tag_der((const unsigned char *)cases[i].der, cases[i].der_size, &class,
                              &size, &tag);
    check(rc == ASN1_SUCCESS && class == cases[i].class && size == cases[i].size &&
              tag == cases[i].tag,
          cases[i].what);
  }
}

static void check_version(void) {
  const char *version = asn1_check_version(NULL);
  /* Pins the exact release, so moving to another libtasn1 means updating this string and the
     bounds tested below. */
  check(version != NULL && strcmp(version, "4.19.0") == 0, "asn1_check_version: 4.19.0");
  /* As versions, not as strings: 4.9 comes before 4.19. */
  check(asn1_check_version("4.9.0") != NULL, "asn1_check_version: 4.19.0 is at least 4.9.0");
  check(asn1_check_version("4.19.1") == NULL, "asn1_check_version: 4.19.0 is not 4.19.1");
  /* The name without its prefix. */
  check(strcmp(asn1_strerror(ASN1_DER_ERROR), "DER_ERROR") == 0,
        "asn1_strerror names ASN1_DER_ERROR");
}

int main(void) {
  check_lengths();
  check_bit_string();
  check_object_ids();
  check_strings();
  check_tags();
  check_version();
  return summary("libtasn1");
}
