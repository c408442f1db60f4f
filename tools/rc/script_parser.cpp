// The statements of resource scripts that Tindrel uses: LANGUAGE, ICON and
// MENU with POPUP, MENUITEM and MENUITEM SEPARATOR.
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "tools/rc/preprocessor.h"

namespace rc {
namespace {

// Accepted after ICON or MENU and ignored.
constexpr const char* kMemoryOptions[] = {"PRELOAD", "LOADONCALL", "FIXED",  "MOVEABLE", "DISCARDABLE",
                                          "PURE",    "IMPURE",     "SHARED", "NONSHARED"};
constexpr const char* kItemOptions[] = {"CHECKED", "GRAYED", "INACTIVE", "MENUBARBREAK", "MENUBREAK", "HELP"};

// Goes from the highest byte down: bytes 01 02 give 2, then 2 << 8 | 1 = 513. The caller must have
// checked that at + count lies inside bytes, and count may be at most 4.
uint32_t ReadLittle(const std::vector<unsigned char>& bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

// Checks the icon directory and that every image lies inside the file; the
// images themselves are decoded when the program loads them.
std::string IcoFault(const std::vector<unsigned char>& bytes) {
  // Returns an empty string if nothing is wrong. The size checks come before the reads that rely
  // on them: first the 6-byte header, then 16 bytes for each directory entry.
  if (bytes.size() < 6) return "too short for an icon header";
  if (ReadLittle(bytes, 0, 2) != 0 || ReadLittle(bytes, 2, 2) != 1) return "not an icon file";
  uint32_t count = ReadLittle(bytes, 4, 2);
  if (count == 0) return "holds no images";
  if (bytes.size() < 6 + 16 * size_t{count}) return "its image directory is cut short";
  for (uint32_t i = 0; i < count; ++i) {
    size_t entry = 6 + 16 * size_t{i};
    // Held in 64 bits so that offset + size cannot wrap around and pass the check. With one image
    // the directory ends at byte 22, so an image of 40 bytes at offset 22 needs a file of at least
    // 62.
    uint64_t size = ReadLittle(bytes, entry + 8, 4);
    uint64_t offset = ReadLittle(bytes, entry + 12, 4);
    if (size == 0 || offset < 6 + 16 * uint64_t{count} || offset + size > bytes.size())
      return "image " + std::to_string(i + 1) + " lies outside the file";
  }
  return "";
}

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string At(const Location& where) { return where.file + ":" + std::to_string(where.line); }

// A recursive descent parser that goes through the tokens once, without stepping back. Run picks
// the statement and each method consumes its own tokens, leaving the stream at the next statement.
// Finished resources collect in script_, and the first fault ends the parse with a CompileError.
class Parser {
 public:
  explicit Parser(TokenStream in) : in_(std::move(in)) {}

  Script Run() {
    while (!in_.AtEnd()) {
      // Tested before a name is read, so LANGUAGE always starts a statement and cannot name a
      // resource.
      if (in_.NextIsKeyword("LANGUAGE")) {
        Language();
        continue;
      }
      const Token& name = in_.Next();
      // Macros are already expanded, so a name defined as a number arrives as a Number, and an
      // undefined one is still an Identifier.
      if (name.kind != Token::Kind::Identifier && name.kind != Token::Kind::Number)
        throw CompileError(name.where, "expected a resource name, found " + Describe(name));
      if (in_.AtEnd()) throw CompileError(in_.Here(), "expected a resource type after " + Describe(name));
      const Token& type = in_.Next();
      if (type.IsKeyword("ICON")) {
        Icon(name);
      } else if (type.IsKeyword("MENU")) {
        Menu(name);
      } else if (type.kind == Token::Kind::Identifier) {
        throw CompileError(type.where, "resource type '" + type.text + "' is not supported");
      } else {
        throw CompileError(type.where,
                           "expected a resource type after " + Describe(name) + ", found " + Describe(type));
      }
    }
    return std::move(script_);
  }

 private:
  void Language() {
    Location where = in_.Next().where;
    int64_t primary = Number("a language");
    Expect(",", "between the language and the sublanguage");
    int64_t sub = Number("a sublanguage");
    // The primary language has 10 bits and the sublanguage 6, so together they fill a 16-bit
    // LANGID.
    if (primary < 0 || primary > 0x3FF || sub < 0 || sub > 0x3F)
      throw CompileError(
          where, "language " + std::to_string(primary) + ", " + std::to_string(sub) + " is out of range");
    // Applies to the resources that follow, until the next LANGUAGE. LANG_ENGLISH with
    // SUBLANG_ENGLISH_US gives 1 << 10 | 9 = 1033.
    language_ = static_cast<unsigned>(sub << 10 | primary);
  }

  void Icon(const Token& name) {
    if (name.kind != Token::Kind::Number)
      throw CompileError(name.where, "icon '" + name.text + "' needs a number: the name is not defined");
    unsigned id = ResourceNumber(name);
    SkipMemoryOptions();
    if (in_.AtEnd() || in_.Peek().kind != Token::Kind::String)
      throw CompileError(in_.Here(), "expected the icon's file name in quotes");
    const Token& file = in_.Next();
    // The same number may be used again under another language; only the pair must be unique.
    for (const IconGroup& icon : script_.icons) {
      if (icon.id == id && icon.language == language_)
        throw CompileError(
            name.where, "icon " + std::to_string(id) + " is defined twice (first at " + At(icon.where) + ")");
    }
    // Relative to the file in which the name is used, not to the working directory. For a file
    // name that comes from a macro, that is the place of the use.
    std::filesystem::path path = std::filesystem::path(file.where.file).parent_path() / file.text;
    std::ifstream in(path, std::ios::binary);
    if (!in)
      throw CompileError(file.where, "cannot open icon file '" + path.lexically_normal().string() + "'");
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string fault = IcoFault(bytes);
    if (!fault.empty()) throw CompileError(file.where, "icon file '" + file.text + "': " + fault);
    script_.icons.push_back({id, language_, file.text, std::move(bytes), name.where});
  }

  // A numbered menu is stored as "#101" and a named one in upper case, so Main and MAIN count as
  // the same menu. As with icons, name and language together must be unique.
  void Menu(const Token& name) {
    MenuDef menu;
    // Appended, not "#" + string: GCC 12 at -O3 warns falsely (-Wrestrict).
    menu.name = name.kind == Token::Kind::Number
                    ? std::string("#").append(std::to_string(ResourceNumber(name)))
                    : Upper(name.text);
    menu.language = language_;
    menu.where = name.where;
    for (const MenuDef& other : script_.menus) {
      if (other.name == menu.name && other.language == language_)
        throw CompileError(name.where,
                           "menu " + menu.name + " is defined twice (first at " + At(other.where) + ")");
    }
    SkipMemoryOptions();
    // Taken before the opening token is consumed, so that a missing END can be reported with the
    // line of its BEGIN.
    Location begin = in_.Here();
    if (!NextIsBegin()) throw CompileError(begin, "expected BEGIN or '{' to open menu " + menu.name);
    in_.Next();
    menu.items = Items(menu.name, begin);
    script_.menus.push_back(std::move(menu));
  }

  // Reads entries up to and including the END that closes this level. Popups call it again with
  // their own BEGIN, so each level consumes one END and the error for a missing one names the
  // innermost open level.
  std::vector<MenuItem> Items(const std::string& menuName, const Location& begin) {
    std::vector<MenuItem> items;
    while (true) {
      if (in_.AtEnd())
        throw CompileError(in_.Here(), "menu " + menuName + " ends without END for the BEGIN at line " +
                                           std::to_string(begin.line));
      const Token& token = in_.Next();
      if (token.IsKeyword("END") || token.Is("}")) return items;
      MenuItem item;
      if (token.IsKeyword("MENUITEM")) {
        if (in_.NextIsKeyword("SEPARATOR")) {
          in_.Next();
          // A separator keeps its empty text and id 0, and takes no options.
          item.separator = true;
        } else {
          item.text = Text("the item's text");
          Expect(",", "and a command number after the item's text");
          // Kept before Number moves the stream, so a range error points at the start of the
          // expression.
          Location where = in_.Here();
          int64_t id = Number("a command number");
          // Command numbers must fit in 16 bits; unlike resource numbers, 0 is allowed.
          if (id < 0 || id > 0xFFFF)
            throw CompileError(where, "command number " + std::to_string(id) + " is out of range");
          item.id = static_cast<unsigned>(id);
          RejectItemOptions();
        }
      } else if (token.IsKeyword("POPUP")) {
        item.popup = true;
        item.text = Text("the popup's text");
        RejectItemOptions();
        Location popupBegin = in_.Here();
        if (!NextIsBegin())
          throw CompileError(popupBegin, "expected BEGIN or '{' to open popup \"" + item.text + "\"");
        in_.Next();
        item.items = Items(menuName, popupBegin);
      } else {
        throw CompileError(token.where, "expected MENUITEM, POPUP or END in menu " + menuName + ", found " +
                                            Describe(token));
      }
      items.push_back(std::move(item));
    }
  }

  // Check marks, greyed items and breaks have no place in the menus the
  // layer builds, so they are refused rather than dropped.
  void RejectItemOptions() {
    // An option is recognised with or without a comma before it. Without one, any other token is
    // left alone, since it starts the next entry or is the END.
    bool comma = in_.NextIs(",");
    if (comma) in_.Next();
    // Without a comma the end of input is no fault here; Items reports the missing END.
    if (in_.AtEnd()) {
      if (comma) throw CompileError(in_.Here(), "expected a menu option after ','");
      return;
    }
    const Token& next = in_.Peek();
    for (const char* option : kItemOptions) {
      if (next.IsKeyword(option))
        throw CompileError(next.where, "menu option " + Upper(next.text) + " is not supported");
    }
    if (comma) throw CompileError(next.where, "expected a menu option after ',', found " + Describe(next));
  }

  bool NextIsBegin() const { return in_.NextIsKeyword("BEGIN") || in_.NextIs("{"); }

  void SkipMemoryOptions() {
    bool more = true;
    // Passes over the list repeat until one finds nothing, so the options may come in any order.
    // For DISCARDABLE PRELOAD, the first pass skips DISCARDABLE and the second PRELOAD.
    while (more) {
      more = false;
      for (const char* option : kMemoryOptions) {
        if (in_.NextIsKeyword(option)) {
          in_.Next();
          more = true;
        }
      }
    }
  }

  // Expects a Number token, which both callers check first. Valid numbers run from 1 to 65535.
  unsigned ResourceNumber(const Token& name) {
    if (name.value < 1 || name.value > 0xFFFF)
      throw CompileError(name.where, "resource number " + std::to_string(name.value) + " is out of range");
    return static_cast<unsigned>(name.value);
  }

  // Takes a whole expression, such as a defined name plus 1, and stops at the first token that
  // cannot continue it. An undefined name is an error here.
  int64_t Number(const std::string& what) {
    if (in_.AtEnd()) throw CompileError(in_.Here(), "expected " + what);
    return EvaluateExpression(in_, false);
  }

  std::string Text(const std::string& what) {
    if (in_.AtEnd() || in_.Peek().kind != Token::Kind::String)
      throw CompileError(in_.Here(), "expected " + what + " in quotes" +
                                         (in_.AtEnd() ? "" : ", found " + Describe(in_.Peek())));
    return in_.Next().text;
  }

  // The context completes the message, saying where the punctuation belongs.
  void Expect(const std::string& punct, const std::string& context) {
    if (!in_.NextIs(punct))
      throw CompileError(in_.Here(), "expected '" + punct + "' " + context +
                                         (in_.AtEnd() ? "" : ", found " + Describe(in_.Peek())));
    in_.Next();
  }

  TokenStream in_;
  Script script_;
  unsigned language_ = 0;  // neutral until a LANGUAGE statement
};

}  // namespace

// Preprocessing finishes before parsing starts, so a fault in any directive is reported ahead of
// faults in statements.
Script CompileScript(const std::filesystem::path& path) { return Parser(Preprocess(path)).Run(); }

}  // namespace rc
