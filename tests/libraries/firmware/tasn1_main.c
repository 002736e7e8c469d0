/* Firmware calling GNU Libtasn1's DER functions with known answers: the
   examples of ITU-T X.690 (lengths, a bit string, an object identifier,
   a high tag number) and the library's own version comparison, which
   calls the strverscmp of the gnulib convenience library merged into
   libtasn1.a; and the encoding of a structure built from a definitions
   table, whose SEQUENCE OF elements the library names through a 64-bit
   division, which the compiler runtime does. */
#include <libtasn1.h>
#include <string.h>

#include "check.h"

/* Each length is encoded into the buffer and then read back from the same bytes, so both
   directions are tested. Below 128 the length is its own single octet (38 is 0x26); from 128 up,
   the first octet is 0x80 plus the number of length octets that follow: 435 = 1 * 256 + 179 gives
   82 01 b3. */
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
  /* Reading a length also checks that the content it announces fits in the size passed, so the
     buffer has to hold the longest header and its content, 3 + 435 bytes. A longer case needs a
     larger buffer. */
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
  /* The three octets are a complete header, but none of the 435 content bytes they announce
     follow, which gives -4 rather than the length. */
  check(asn1_get_length_der((const unsigned char *)"\x82\x01\xb3", 3, &read_size) == -4,
        "asn1_get_length_der: 435 bytes do not fit in 3");
}

static void check_bit_string(void) {
  /* X.690 8.6.4.2: '0A3B5F291CD'H, 44 bits. */
  static const unsigned char bits[] = {0x0a, 0x3b, 0x5f, 0x29, 0x1c, 0xd0};
  /* No tag comes first: asn1_bit_der writes the length, the count of unused bits, then the bits.
     44 bits take 6 bytes, leaving 6 * 8 - 44 = 4 unused, so the content is 1 + 6 = 7 bytes. */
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

static void check_object_ids(void) {
  /* The first two arcs share one number, 40 * first + second, and each number is written in base
     128 with the top bit set on all but its last byte. For 2.999 that is 80 + 999 = 1079 = 8 * 128
     + 55, hence 88 37; 840 = 6 * 128 + 72 gives 86 48. */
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
    /* Holds the capacity going in and the encoded length coming out, so it is set anew for each
       case. */
    int size = (int)sizeof der;
    int rc = asn1_object_id_der(cases[i].oid, der, &size, 0);
    /* After a failed call der may hold nothing meaningful; a size of 0 makes the comparison fail
       without looking at it. */
    check_bytes(cases[i].what, der, rc == ASN1_SUCCESS ? (size_t)size : 0, cases[i].der,
                (size_t)cases[i].size);
  }
  unsigned char der[16];
  int size = (int)sizeof der;
  /* Under a first arc of 0 or 1 the second may be at most 39; 1.40 would give 40 + 40 = 80, the
     same number as 2.0. */
  check(asn1_object_id_der("1.40.9", der, &size, 0) == ASN1_VALUE_NOT_VALID,
        "asn1_object_id_der refuses 1.40.9");
}

static void check_strings(void) {
  static const unsigned char octets[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  unsigned char tl[ASN1_MAX_TL_SIZE];
  unsigned tl_size = sizeof tl;
  /* Only the tag and length go into tl; the content is left for the caller to append, so two bytes
     are expected for eight octets. */
  int rc = asn1_encode_simple_der(ASN1_ETYPE_OCTET_STRING, octets, sizeof octets, tl, &tl_size);
  check_bytes("asn1_encode_simple_der OCTET STRING of 8", tl, rc == ASN1_SUCCESS ? tl_size : 0,
              "\x04\x08", 2);

  static char text[200];
  memset(text, 'z', sizeof text);
  /* The previous call left the written length, 2, here; this header needs 3 bytes, so the full
     capacity is restored first. */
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
  /* The content pointer refers into der itself: nothing is copied, and there is nothing to free. */
  check(rc == ASN1_SUCCESS && content == der + 2 && content_size == sizeof octets,
        "asn1_decode_simple_der finds the 8 octets");
  rc = asn1_decode_simple_der(ASN1_ETYPE_UTF8_STRING, der, sizeof der, &content, &content_size);
  check(rc == ASN1_DER_ERROR, "asn1_decode_simple_der: an OCTET STRING is no UTF8String");
}

static void check_tags(void) {
  /* The sizes are explicit because the encodings contain zero bytes, where strlen would stop. 0xa5
     is 0x80 (context-specific) + 0x20 (constructed) + 5. Low bits all ones, 0x1f, move the tag to
     the following base-128 bytes: 81 00 is 1 * 128 + 0 = 128, three tag bytes in all, and the last
     00 is the length. */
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
    /* Starts at a value no case expects, so a call that leaves it unset cannot pass. */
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
  check(version != NULL && strcmp(version, "4.19.0") == 0, "asn1_check_version: 4.19.0");
  /* As versions, not as strings: 4.9 comes before 4.19. */
  check(asn1_check_version("4.9.0") != NULL, "asn1_check_version: 4.19.0 is at least 4.9.0");
  /* asn1_check_version returns NULL when the library is older than the version asked for. */
  check(asn1_check_version("4.19.1") == NULL, "asn1_check_version: 4.19.0 is not 4.19.1");
  /* The name without its prefix. */
  check(strcmp(asn1_strerror(ASN1_DER_ERROR), "DER_ERROR") == 0,
        "asn1_strerror names ASN1_DER_ERROR");
}

/* Firmware DEFINITIONS ::= BEGIN
     Reading ::= SEQUENCE { sensor INTEGER, values SEQUENCE OF INTEGER }
   END
   as the library's parser writes such a module into a table: the node
   types with the flags that say whether a node has children (down) and
   a next sibling (right). */
#define NODE_DOWN (1u << 29)
#define NODE_RIGHT (1u << 30)
#define NODE_TAG (1u << 13)
/* The nodes stand in depth-first order: one with NODE_DOWN is followed by its first child, and one
   without NODE_RIGHT is the last of its siblings. The unnamed INTEGER is the element type of
   "values"; its nonzero type distinguishes it from the all-zero entry that ends the table. */
static const asn1_static_node firmware_definitions[] = {
    {"Firmware", ASN1_ETYPE_DEFINITIONS | NODE_DOWN | NODE_TAG, NULL},
    {"Reading", ASN1_ETYPE_SEQUENCE | NODE_DOWN, NULL},
    {"sensor", ASN1_ETYPE_INTEGER | NODE_RIGHT, NULL},
    {"values", ASN1_ETYPE_SEQUENCE_OF | NODE_DOWN, NULL},
    {NULL, ASN1_ETYPE_INTEGER, NULL},
    {NULL, 0, NULL},
};

static void check_structures(void) {
  char error[ASN1_MAX_ERROR_DESCRIPTION_SIZE] = "";
  /* These must start as NULL: asn1_array2tree refuses a definitions pointer that is already set. */
  asn1_node definitions = NULL, reading = NULL, decoded = NULL;
  int rc = asn1_array2tree(firmware_definitions, &definitions, error);
  check(rc == ASN1_SUCCESS, "asn1_array2tree reads the definitions");
  if (rc != ASN1_SUCCESS)
    return;
  rc = asn1_create_element(definitions, "Firmware.Reading", &reading);
  check(rc == ASN1_SUCCESS, "asn1_create_element: Firmware.Reading");
  if (rc != ASN1_SUCCESS)
    return;
  /* Each "NEW" element of a SEQUENCE OF is named ?1, ?2, ... */
  check(asn1_write_value(reading, "sensor", "12", 0) == ASN1_SUCCESS &&
            asn1_write_value(reading, "values", "NEW", 1) == ASN1_SUCCESS &&
            asn1_write_value(reading, "values.?1", "300", 0) == ASN1_SUCCESS &&
            asn1_write_value(reading, "values", "NEW", 1) == ASN1_SUCCESS &&
            asn1_write_value(reading, "values.?2", "-1", 0) == ASN1_SUCCESS,
        "asn1_write_value: sensor, values.?1 and values.?2");
  /* 300 is 0x012c, two content bytes, and -1 is the single byte ff. The inner SEQUENCE OF holds 4
     + 3 = 7 bytes, the outer SEQUENCE 3 + 2 + 7 = 12 (0x0c). */
  static const unsigned char want[] = {0x30, 0x0c, 0x02, 0x01, 0x0c, 0x30, 0x07,
                                       0x02, 0x02, 0x01, 0x2c, 0x02, 0x01, 0xff};
  unsigned char der[32];
  int size = (int)sizeof der;
  rc = asn1_der_coding(reading, "", der, &size, error);
  check(rc == ASN1_SUCCESS, "asn1_der_coding of the structure");
  check_bytes("asn1_der_coding: SEQUENCE { 12, SEQUENCE OF { 300, -1 } }", der,
              rc == ASN1_SUCCESS ? (size_t)size : 0, want, sizeof want);
  /* Decoding starts from the expected bytes, not from der, so its result does not depend on the
     encoder's. rc carries the first failure past the later steps to the check. */
  rc = asn1_create_element(definitions, "Firmware.Reading", &decoded);
  if (rc == ASN1_SUCCESS)
    rc = asn1_der_decoding(&decoded, want, (int)sizeof want, error);
  unsigned char value[4];
  int value_size = (int)sizeof value;
  if (rc == ASN1_SUCCESS)
    rc = asn1_read_value(decoded, "values.?2", value, &value_size);
  /* An INTEGER is written as decimal text but read back as its DER content bytes, so -1 arrives as
     one byte, ff. */
  check(rc == ASN1_SUCCESS && value_size == 1 && value[0] == 0xff,
        "asn1_der_decoding, then asn1_read_value: values.?2 is -1");
  /* decoded can be NULL here, since a failed asn1_der_decoding deletes the structure;
     asn1_delete_structure then only returns an error code. */
  asn1_delete_structure(&decoded);
  asn1_delete_structure(&reading);
  asn1_delete_structure(&definitions);
}

/* The groups share no state, and a failed one does not stop those after it; the exit status comes
   from the tally of them all. */
int main(void) {
  check_structures();
  check_lengths();
  check_bit_string();
  check_object_ids();
  check_strings();
  check_tags();
  check_version();
  return summary("libtasn1");
}
