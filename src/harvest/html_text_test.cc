#include "harvest/html_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/utf8.h"

TEST(HtmlTextTest, TitlesReadAsAReaderSeesThem) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"三体》", "三体"},
      {"  三体 》 \n", "三体"},
      // A title over two lines of the page reads as one line.
      {"资治通鉴（全二十册）\n胡三省音注本》",
       "资治通鉴（全二十册） 胡三省音注本"},
      // Named references, with and without the semicolon where HTML5
      // allows it, and numeric ones in both bases.
      {"Tom &amp; Jerry》", "Tom & Jerry"},
      {"&lt;&lt;三体&gt;&gt;》", "<<三体>>"},
      {"caf&eacute; &copy 2020》", "café © 2020"},
      {"&#x4E09;&#20307;》", "三体"},
      {"&NotNestedGreaterGreater;》", "\u2AA2\u0338"},
      // References that are not: kept as written, or U+FFFD as a browser.
      {"a &bogus; b》", "a &bogus; b"},
      {"&#0;&#xD800;》", "\uFFFD\uFFFD"},
      {"R&D》", "R&D"},
      // Tags go; what scripts and styles hold is never shown.
      {"<em>三</em><span class=\"x\">体</span>》", "三体"},
      {"三<script>alert(1)</script>体<style>p{}</style>》", "三体"},
      {"三<!-- note -->体》", "三体"},
      // A 》 inside the title stays; only the closing one goes.
      {"《三体》前传》", "《三体》前传"},
      {"no closing mark", "no closing mark"},
      // Bytes that are no UTF-8 read as U+FFFD.
      {"a\xff"
       "b》",
       "a\uFFFDb"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readerTitle(c.in), c.want) << c.in;
  }
}

// Text without tags or references is read without a parse; an empty tag
// beside it makes the parser read it, and must not change what it says.
TEST(HtmlTextTest, PlainTextReadsAsTheParserReadsIt) {
  const std::string pieces[] = {
      "三体",
      "  a \t b\r\nc\f ",
      "bell \x01 del \x7f nel \xc2\x85 nbsp \xc2\xa0",
      "vertical tab \x0b, escape \x1b[2J",
      "noncharacter \xef\xbf\xbf, replacement \xef\xbf\xbd",
      "noncharacters \xef\xb7\x90 \xf0\x9f\xbf\xbe \xf4\x8f\xbf\xbf",
      "cut \xe4\xb8 off, stray \x80 byte",
      "quotes \" ' and > and = stay",
      "𝄞 emoji 📚",
      "",
  };
  for (const std::string& piece : pieces) {
    EXPECT_EQ(htmlText(piece), htmlText(piece + "<b></b>")) << piece;
    EXPECT_EQ(htmlText(piece), htmlText("<i></i>" + piece)) << piece;
  }
  // A NUL is dropped, as the parser drops it.
  EXPECT_EQ(htmlText(std::string("a\0b", 3)), "ab");
}

TEST(HtmlTextTest, AttributeValuesHaveTheirReferencesDecoded) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"https://ct.example/f/1", "https://ct.example/f/1"},
      {"a.php?x=1&amp;y=2", "a.php?x=1&y=2"},
      {"a.php?x=1&y=2", "a.php?x=1&y=2"},
      // In an attribute a legacy name followed by '=' stays as written.
      {"a.php?x=1&copy=2", "a.php?x=1&copy=2"},
      {"&#x68;ttps://h/", "https://h/"},
      // The capture may run over quotes and markup: kept as text.
      {"a\" target=\"_blank\">x</a><a href=\"b",
       "a\" target=\"_blank\">x</a><a href=\"b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(htmlAttributeText(c.in), c.want) << c.in;
  }
  // A value of printable ASCII without a reference is given back without
  // the parser: the parser, which a reference after it brings in, reads it
  // the same.
  std::string printable;
  for (char c = 0x20; c < 0x7F; ++c) {
    printable += c == '&' || c == '<' ? ' ' : c;
  }
  for (const std::string& plain :
       {printable, std::string("https://ct.example/f/1?p=2"),
        std::string(" a\"b'c> "), std::string((size_t{64} << 10) - 5, 'x')}) {
    EXPECT_EQ(htmlAttributeText(plain + "&amp;"),
              htmlAttributeText(plain) + "&")
        << plain;
  }
}

// Former bug: "&#27;[2J" put an ESC into a record's title, where the byte
// 1B written on the page reads as U+FFFD. A character a reference decodes
// to reads as the same character written raw, in text and in attributes.
TEST(HtmlTextTest, ReferencesToControlsReadAsTheRawControls) {
  const char32_t controls[] = {0x01, 0x07, 0x0B, 0x0D,   0x1B,   0x1F,
                               0x7F, 0x81, 0x9D, 0xFDD0, 0xFFFF, 0x1FFFE};
  for (char32_t cp : controls) {
    const std::string raw = "a" + utf8Encode(cp) + "b";
    char reference[32];
    std::snprintf(reference, sizeof reference, "a&#x%X;b",
                  static_cast<unsigned>(cp));
    EXPECT_EQ(htmlText(reference), htmlText(raw)) << reference;
    EXPECT_EQ(htmlAttributeText(reference), htmlAttributeText(raw))
        << reference;
  }
  EXPECT_EQ(readerTitle("&#27;]0;owned&#7;&#x1b;[2J》"),
            "\uFFFD]0;owned\uFFFD\uFFFD[2J");
  EXPECT_EQ(htmlAttributeText("https://h/&#13;&#10;x&#9;&#x9b;"),
            "https://h/\nx\t\u203A");
}

// A hostile page nests tags ever deeper (reading slows with the square of
// the depth) or sends a title of megabytes: only a readable head of it is
// read.
TEST(HtmlTextTest, HostilePiecesAreReadOnlyInPart) {
  std::string deep = "a";
  for (int i = 0; i < 200000; ++i) {
    deep += "<b>";
  }
  EXPECT_EQ(htmlText(deep + "x"), "a");
  std::string shallow;
  for (int i = 0; i < 999; ++i) {
    shallow += "<b>";
  }
  EXPECT_EQ(htmlText(shallow + "x"), "x");
  std::string longTitle(size_t{10} << 20, 'x');
  EXPECT_EQ(readerTitle(longTitle).size(), size_t{64} << 10);
}
