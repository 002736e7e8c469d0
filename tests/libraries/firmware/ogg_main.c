/* Firmware calling libogg with the known answers of libogg's own
   self-tests (the _V_SELFTEST programs of bitwise.c and framing.c): the
   bit packer's bytes, least and most significant bit first, and the
   pages of a stream of packets, checksums included; then the pages read
   back through the sync layer into the same packets. */
#include <ogg/ogg.h>
#include <stdio.h>
#include <string.h>

#include "check.h"

static int bits_of(unsigned long v) {
  int n = 0;
  for (; v != 0; v >>= 1)
    ++n;
  return n;
}

static const unsigned long values[] = {18,  12,  103948, 4325, 543, 76, 432, 52, 3,   65, 4,
                                       56,  32,  42,     34,   21,  1,  23,  32, 546, 456, 7,
                                       567, 56,  8,      8,    55,  3,  52,  342, 341, 4, 265,
                                       7,   67,  86,     2199, 21,  7,  1,   5,  1,   4};

static void check_bit_packer(void) {
  static const unsigned char lsb_first[] = {146, 25,  44,  151, 195, 15,  153, 176, 233, 131, 196,
                                            65,  85,  172, 47,  40,  34,  242, 223, 136, 35,  222,
                                            211, 86,  171, 50,  225, 135, 214, 75,  172, 223, 4};
  static const unsigned char msb_first[] = {150, 101, 131, 33,  203, 15,  204, 216, 105, 193, 156,
                                            65,  84,  85,  222, 8,   139, 145, 227, 126, 34,  55,
                                            244, 171, 85,  100, 39,  195, 173, 18,  245, 251, 128};
  const unsigned count = sizeof values / sizeof values[0];
  oggpack_buffer out, in;

  oggpack_writeinit(&out);
  for (unsigned i = 0; i < count; ++i)
    oggpack_write(&out, values[i], bits_of(values[i]));
  check_bytes("oggpack_write: 43 values, least significant bit first", oggpack_get_buffer(&out),
              (size_t)oggpack_bytes(&out), lsb_first, sizeof lsb_first);
  oggpack_readinit(&in, oggpack_get_buffer(&out), oggpack_bytes(&out));
  unsigned same = 0;
  for (unsigned i = 0; i < count; ++i)
    same += (unsigned long)oggpack_read(&in, bits_of(values[i])) == values[i];
  check(same == count && oggpack_bytes(&in) == oggpack_bytes(&out),
        "oggpack_read: the 43 values back");
  oggpack_writeclear(&out);

  oggpackB_writeinit(&out);
  for (unsigned i = 0; i < count; ++i)
    oggpackB_write(&out, values[i], bits_of(values[i]));
  check_bytes("oggpackB_write: the same, most significant bit first", oggpackB_get_buffer(&out),
              (size_t)oggpackB_bytes(&out), msb_first, sizeof msb_first);
  oggpackB_readinit(&in, oggpackB_get_buffer(&out), oggpackB_bytes(&out));
  same = 0;
  for (unsigned i = 0; i < count; ++i)
    same += (unsigned long)oggpackB_read(&in, bits_of(values[i])) == values[i];
  check(same == count, "oggpackB_read: the 43 values back");
  oggpackB_writeclear(&out);
}

/* Packets of these sizes, packet i holding the bytes i + j, granule
   positions 7, 1031, ... and the last one ending the stream, make these
   pages of stream 0x04030201 (libogg's "basic page encoding" case). */
static const long packet_sizes[] = {17, 254, 255, 256, 500, 510, 600};
enum { packets = sizeof packet_sizes / sizeof packet_sizes[0] };

static const unsigned char first_page[] = {0x4f, 0x67, 0x67, 0x53, 0,    0x02, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0,    0,
                                           0,    0,    0x59, 0x10, 0x6c, 0x2c, 1,    17};
static const unsigned char second_page[] = {
    0x4f, 0x67, 0x67, 0x53, 0,   0x04, 0x07, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x02, 0x03, 0x04, 1,    0,   0,    0,    0x89, 0x33, 0x85, 0xce, 13,   254,  255,  0,
    255,  1,    255,  245,  255, 255,  0,    255,  255,  90};

static unsigned char stream[8192];

static void packet_bytes(unsigned char *data, int packet, long size) {
  for (long j = 0; j < size; ++j)
    data[j] = (unsigned char)(packet + j);
}

static long encode(void) {
  static const unsigned char *const headers[] = {first_page, second_page};
  static const size_t header_sizes[] = {sizeof first_page, sizeof second_page};
  static unsigned char data[4096];
  ogg_stream_state os;
  ogg_stream_init(&os, 0x04030201);
  long bytes = 0, body_at = 0;
  int pages = 0;
  for (int i = 0; i < packets; ++i) {
    ogg_packet op = {0};
    packet_bytes(data + body_at, i, packet_sizes[i]);
    op.packet = data + body_at;
    op.bytes = packet_sizes[i];
    op.e_o_s = i == packets - 1;
    op.granulepos = 7 + 1024 * i;
    body_at += packet_sizes[i];
    ogg_stream_packetin(&os, &op);
    ogg_page og;
    while (ogg_stream_pageout(&os, &og)) {
      char what[64];
      snprintf(what, sizeof what, "ogg_stream_pageout: page %d's header", pages);
      if (pages < 2)
        check_bytes(what, og.header, (size_t)og.header_len, headers[pages], header_sizes[pages]);
      else
        check(0, "ogg_stream_pageout: no more than 2 pages");
      ++pages;
      memcpy(stream + bytes, og.header, (size_t)og.header_len);
      memcpy(stream + bytes + og.header_len, og.body, (size_t)og.body_len);
      bytes += og.header_len + og.body_len;
    }
  }
  check(pages == 2 && ogg_stream_eos(&os), "ogg_stream_pageout: 2 pages, and the stream ended");
  ogg_stream_clear(&os);
  return bytes;
}

/* The pages, handed to the sync layer in pieces of 1000 bytes, give the
   packets back; a packet that ends a page has the page's granule
   position (the first page's is 0), the others none (-1). */
static void decode(long bytes) {
  static unsigned char want[1024];
  ogg_sync_state oy;
  ogg_stream_state os;
  ogg_sync_init(&oy);
  ogg_stream_init(&os, 0x04030201);
  int next = 0, right = 0, pages = 0;
  for (long at = 0; at < bytes; at += 1000) {
    long piece = bytes - at < 1000 ? bytes - at : 1000;
    memcpy(ogg_sync_buffer(&oy, piece), stream + at, (size_t)piece);
    ogg_sync_wrote(&oy, piece);
    ogg_page og;
    while (ogg_sync_pageout(&oy, &og) == 1) {
      ++pages;
      ogg_stream_pagein(&os, &og);
      ogg_packet op;
      while (ogg_stream_packetout(&os, &op) == 1) {
        if (next < packets) {
          packet_bytes(want, next, packet_sizes[next]);
          ogg_int64_t granule = next == 0 ? 0 : next == packets - 1 ? 7 + 1024 * next : -1;
          int ok = op.bytes == packet_sizes[next] && memcmp(op.packet, want, (size_t)op.bytes) == 0 &&
                   /* The end is marked by a flag bit of the lacing value, not by 1. */
                   op.packetno == next && !op.e_o_s == (next != packets - 1) &&
                   op.granulepos == granule;
          if (!ok)
            printf("        packet %d: %ld bytes, number %ld, end %ld, granule position %ld\n", next,
                   op.bytes, (long)op.packetno, op.e_o_s, (long)op.granulepos);
          right += ok;
        }
        ++next;
      }
    }
  }
  printf("        %d pages, %d packets, %d of them right\n", pages, next, right);
  check(pages == 2 && next == packets && right == packets,
        "ogg_sync_pageout, ogg_stream_packetout: the 7 packets back");
  ogg_stream_clear(&os);
  ogg_sync_clear(&oy);
}

int main(void) {
  check_bit_packer();
  decode(encode());
  return summary("libogg");
}
