/*
 * Tests the streaming multipart parser by feeding bodies in pieces of several sizes and collecting
 * its callbacks into a Parsed record, checking that the outcome never depends on how the body is
 * split. Separate tests cover boundary extraction from a Content-Type, and decodeForm, formValue
 * and percentDecode.
 */
#include "wifi/multipart_parser.h"

#include <gtest/gtest.h>

#include "wifi/form_decoder.h"

namespace ferrypic {
namespace {

struct Part {
  MultipartPartHead head;
  std::string data;
  bool ended = false;
};

// ok holds the last feed result; parse stops feeding after the first false.
struct Parsed {
  std::vector<Part> parts;
  bool ok = true;
  bool finished = false;
};

// Feeds `body` in pieces of `piece` bytes.
Parsed parse(const std::string& boundary, const std::string& body, std::size_t piece) {
  Parsed parsed;
  // The data and end callbacks write to parts.back(), so they rely on onPartBegin coming before
  // any data or end of a part.
  MultipartParser parser(boundary, {[&](const MultipartPartHead& head) { parsed.parts.push_back({head, "", false}); },
                                    [&](std::string_view data) { parsed.parts.back().data.append(data); },
                                    [&] { parsed.parts.back().ended = true; }});
  // The last piece may be shorter; substr clamps it to the end of the body.
  for (std::size_t i = 0; i < body.size() && parsed.ok; i += piece) {
    parsed.ok = parser.feed(std::string_view(body).substr(i, piece));
  }
  parsed.finished = parser.finished();
  return parsed;
}

TEST(MultipartParser, SameResultWhateverThePieces) {
  // The content holds near-boundaries that must pass through as data.
  const std::string content = "\r\n--Bound\r\n--Boundar\r\n-- Boundary\r\n" + std::string(3000, 'x') + "\r\n";
  const std::string body =
      "preamble\r\n--Boundary\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n/Sub\r\n"
      "--Boundary  \r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"a \\\"b\\\".jpg\"\r\n"
      "Content-Type: image/jpeg\r\n\r\n" + content + "\r\n--Boundary--\r\nepilogue";
  // Pieces of 1 byte split every delimiter and header block; body.size() feeds everything at once.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}, body.size()}) {
    SCOPED_TRACE(piece);
    const Parsed parsed = parse("Boundary", body, piece);
    ASSERT_TRUE(parsed.ok);
    EXPECT_TRUE(parsed.finished);
    ASSERT_EQ(parsed.parts.size(), 2u);
    EXPECT_EQ(parsed.parts[0].head.name, "path");
    EXPECT_FALSE(parsed.parts[0].head.filename.has_value());
    EXPECT_EQ(parsed.parts[0].data, "/Sub");
    EXPECT_EQ(parsed.parts[1].head.name, "files[]");
    EXPECT_EQ(parsed.parts[1].head.filename, "a \"b\".jpg");
    EXPECT_EQ(parsed.parts[1].head.contentType, "image/jpeg");
    EXPECT_EQ(parsed.parts[1].data, content);
    EXPECT_TRUE(parsed.parts[1].ended);
  }
}

TEST(MultipartParser, RefusesMalformedBodies) {
  const struct {
    const char* description;
    std::string body;
    bool ok;
    bool finished;
  } kCases[] = {
      {"no closing boundary", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nxyz", true, false},
      {"part without disposition", "--B\r\nContent-Type: x\r\n\r\nxyz\r\n--B--", false, false},
      {"junk after boundary", "--B junk\r\n", false, false},
      {"header line without colon", "--B\r\nbroken\r\n\r\nx\r\n--B--", false, false},
      {"oversized part header", "--B\r\nX: " + std::string(20000, 'a'), false, false},
      {"empty form", "--B--\r\n", true, true},
      {"transport padding", "--B" + std::string(256, ' ') + "\r\nContent-Disposition: form-data; "
       "name=\"a\"\r\n\r\nx\r\n--B--", true, true},
      {"too much transport padding", "--B" + std::string(257, '\t') + "\r\nContent-Disposition: "
       "form-data; name=\"a\"\r\n\r\nx\r\n--B--", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    // Whole, and in pieces: the outcome must not depend on how the body arrives.
    for (const std::size_t piece : {std::size_t{5}, c.body.size()}) {
      const Parsed parsed = parse("B", c.body, piece);
      EXPECT_EQ(parsed.ok, c.ok) << "pieces of " << piece;
      EXPECT_EQ(parsed.finished, c.finished) << "pieces of " << piece;
    }
  }
}

TEST(MultipartParser, BoundaryOfContentType) {
  EXPECT_EQ(MultipartParser::boundaryOf("multipart/form-data; boundary=abc"), "abc");
  // The media type matches regardless of case, and a quoted boundary may contain a space.
  EXPECT_EQ(MultipartParser::boundaryOf("Multipart/Form-Data;boundary=\"a b\""), "a b");
  EXPECT_EQ(MultipartParser::boundaryOf("multipart/form-data; charset=x; boundary=z"), "z");
  EXPECT_FALSE(MultipartParser::boundaryOf("multipart/form-data"));
  EXPECT_FALSE(MultipartParser::boundaryOf("application/x-www-form-urlencoded; boundary=a"));
  EXPECT_FALSE(MultipartParser::boundaryOf("multipart/form-data; boundary=" + std::string(71, 'a')));
}

TEST(FormDecoder, DecodesPairs) {
  // Five fields: "x" without '=' gets an empty value, the empty pair between "&&" is dropped, "=v"
  // has an empty key, and invalid escapes such as %zz and %4 stay literal.
  const auto fields = decodeForm("path=%2FNew+Folder&x&oldPath=%E2%9C%93&bad=%zz%4&&=v");
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(formValue(fields, "path"), "/New Folder");
  EXPECT_EQ(formValue(fields, "x"), "");
  EXPECT_EQ(formValue(fields, "oldPath"), "\xE2\x9C\x93");
  EXPECT_EQ(formValue(fields, "bad"), "%zz%4");
  EXPECT_EQ(formValue(fields, ""), "v");
  EXPECT_FALSE(formValue(fields, "missing"));
  // With false, '+' stays as it is; only %20 becomes a space.
  EXPECT_EQ(percentDecode("a+b%20c", false), "a+b c");
}

}  // namespace
}  // namespace ferrypic
