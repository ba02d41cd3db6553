/*
 * Builds the fixed vocabularies for syntax colouring, one set per language and kind of word, and
 * the table that turns a code fence's name into a language. Each function keeps its table in a
 * local static: C++ builds it once, on the first call, even when threads race, and later calls
 * return a reference to the same object. The functions don't call one another. Some sets overlap
 * and some hold just what a related language adds, so code that combines them settles ties by the
 * order of its tests. Several are in lower case, for languages that ignore letter case.
 */
#include "editor/syntax/WordSets.h"

// The set takes in views, not copies of the characters, so the text behind them must outlive it.
// The tables below pass u"" literals, which last as long as the program; a view of a temporary
// QString would be left dangling.
WordSet::WordSet(std::initializer_list<QStringView> words) {
    // Room is reserved up front, so filling the set doesn't rehash it again and again. A word
    // listed twice is stored once, which makes the count an upper bound and a repeated entry
    // harmless.
    m_words.reserve(qsizetype(words.size()));
    for (QStringView word : words) m_words.insert(word);
}

// The order of the result is that of the hash, which can differ from one run of the program to the
// next. Sort the list before comparing it with another or showing it.
QStringList WordSet::words() const {
    QStringList out;
    out.reserve(m_words.size());
    // toString copies the characters, so the strings in the list stand on their own and don't
    // depend on the set or its literals.
    for (QStringView word : m_words) out.append(word.toString());
    return out;
}

namespace word_sets {

// Contextual words such as `as`, `from`, `get`, `of` and `set` stand beside the reserved ones.
// Membership looks at the word alone, so a variable named `from` matches as well. The literals
// `true`, `false` and `null` are in javascriptConstants instead.
const WordSet& javascriptKeywords() {
    static const WordSet set{u"as",     u"async",      u"await",    u"break",   u"case",       u"catch",     u"class",
                             u"const",  u"continue",   u"debugger", u"default", u"delete",     u"do",        u"else",
                             u"export", u"extends",    u"finally",  u"for",     u"from",       u"function",  u"get",
                             u"if",     u"implements", u"import",   u"in",      u"instanceof", u"interface", u"let",
                             u"new",    u"of",         u"package",  u"private", u"protected",  u"public",    u"return",
                             u"set",    u"static",     u"super",    u"switch",  u"this",       u"throw",     u"try",
                             u"typeof", u"var",        u"void",     u"while",   u"with",       u"yield"};
    return set;
}

// Names from several hosts share this set: language globals such as `Map`, browser objects such as
// `document`, and Node names such as `require`. `Set` here and `set` among the keywords differ in
// letter case alone, so a word must keep its case until it is looked up.
const WordSet& javascriptBuiltins() {
    static const WordSet set{
        u"Array",          u"ArrayBuffer", u"BigInt",     u"Boolean",     u"Date",         u"Error",
        u"Function",       u"JSON",        u"Map",        u"Math",        u"Number",       u"Object",
        u"Promise",        u"Proxy",       u"Reflect",    u"RegExp",      u"Set",          u"String",
        u"Symbol",         u"WeakMap",     u"WeakSet",    u"console",     u"document",     u"window",
        u"globalThis",     u"process",     u"require",    u"module",      u"exports",      u"fetch",
        u"localStorage",   u"navigator",   u"setTimeout", u"setInterval", u"clearTimeout", u"clearInterval",
        u"structuredClone"};
    return set;
}

// `undefined`, `NaN` and `Infinity` are global names in JavaScript rather than literals like
// `true` and `null`, but they read as fixed values and so sit with them.
const WordSet& javascriptConstants() {
    static const WordSet set{u"true", u"false", u"null", u"undefined", u"NaN", u"Infinity"};
    return set;
}

// Holds what TypeScript adds and repeats no word of javascriptKeywords. It doesn't cover the
// language by itself: `interface`, `implements` and `private` are found in the JavaScript set,
// `enum` and `readonly` in this one.
const WordSet& typescriptKeywords() {
    static const WordSet set{u"abstract",  u"any",   u"asserts",   u"declare", u"enum",     u"infer",
                             u"is",        u"keyof", u"namespace", u"never",   u"override", u"readonly",
                             u"satisfies", u"type",  u"unique",    u"unknown"};
    return set;
}

// Primitive types and the standard generic helpers, such as `Partial` and `ReturnType`. Several
// words also belong to other sets: `any`, `unknown` and `never` to typescriptKeywords, `void` to
// javascriptKeywords, `null` and `undefined` to javascriptConstants. Whichever set is tested first
// decides what such a word counts as.
const WordSet& typescriptTypes() {
    static const WordSet set{u"string",  u"number",    u"boolean",    u"object",     u"symbol",  u"bigint",
                             u"void",    u"undefined", u"null",       u"any",        u"unknown", u"never",
                             u"Record",  u"Partial",   u"Required",   u"Readonly",   u"Pick",    u"Omit",
                             u"Exclude", u"Extract",   u"ReturnType", u"Parameters", u"Awaited"};
    return set;
}

// Reserved words such as `if`, `then` and `fi` are joined by commands that act on the shell
// itself, such as `cd`, `export`, `read` and `trap`. No word here is also in shellBuiltins, so the
// order of testing the two doesn't matter.
const WordSet& shellKeywords() {
    static const WordSet set{u"alias", u"bg",     u"break", u"case",     u"cd",       u"continue", u"declare",
                             u"do",    u"done",   u"elif",  u"else",     u"esac",     u"eval",     u"exec",
                             u"exit",  u"export", u"fi",    u"for",      u"function", u"getopts",  u"if",
                             u"in",    u"local",  u"read",  u"readonly", u"return",   u"select",   u"set",
                             u"shift", u"source", u"then",  u"trap",     u"typeset",  u"unalias",  u"unset",
                             u"until", u"wait",   u"while"};
    return set;
}

// Wider than a shell's own built-in commands: `echo`, `printf` and `pwd` are usually built in,
// while `grep`, `git` and `docker` are separate programs. A name is matched wherever it stands, so
// `make` given as an argument looks the same as `make` run as a command.
const WordSet& shellBuiltins() {
    static const WordSet set{u"awk",     u"cat",  u"chmod",  u"chown", u"cp",   u"curl", u"cut",    u"date", u"diff",
                             u"dirname", u"echo", u"find",   u"grep",  u"gzip", u"head", u"kill",   u"ln",   u"ls",
                             u"mkdir",   u"mv",   u"printf", u"ps",    u"pwd",  u"rm",   u"rmdir",  u"scp",  u"sed",
                             u"sleep",   u"sort", u"ssh",    u"tail",  u"tar",  u"tee",  u"touch",  u"tr",   u"uniq",
                             u"wc",      u"wget", u"which",  u"xargs", u"sudo", u"git",  u"docker", u"npm",  u"make"};
    return set;
}

// `match` and `case` are keywords in Python just in certain positions, and a set can't see the
// position, so a variable named `match` is found too. `True`, `False` and `None` are reserved
// words as well but are kept in pythonConstants.
const WordSet& pythonKeywords() {
    static const WordSet set{u"and",     u"as",       u"assert", u"async",    u"await", u"break",  u"case",
                             u"class",   u"continue", u"def",    u"del",      u"elif",  u"else",   u"except",
                             u"finally", u"for",      u"from",   u"global",   u"if",    u"import", u"in",
                             u"is",      u"lambda",   u"match",  u"nonlocal", u"not",   u"or",     u"pass",
                             u"raise",   u"return",   u"try",    u"while",    u"with",  u"yield"};
    return set;
}

// `self` and `cls` are parameter names by convention, not built-in functions; listing them makes
// them stand out like the rest. `type` and `set` are here and not among the keywords, so the two
// sets share no word.
const WordSet& pythonBuiltins() {
    static const WordSet set{
        u"abs",   u"all",         u"any",          u"bin",        u"bool",     u"bytearray", u"bytes", u"callable",
        u"chr",   u"classmethod", u"dict",         u"dir",        u"divmod",   u"enumerate", u"eval",  u"filter",
        u"float", u"format",      u"frozenset",    u"getattr",    u"hasattr",  u"hash",      u"hex",   u"id",
        u"input", u"int",         u"isinstance",   u"issubclass", u"iter",     u"len",       u"list",  u"map",
        u"max",   u"min",         u"next",         u"object",     u"oct",      u"open",      u"ord",   u"pow",
        u"print", u"property",    u"range",        u"repr",       u"reversed", u"round",     u"set",   u"setattr",
        u"slice", u"sorted",      u"staticmethod", u"str",        u"sum",      u"super",     u"tuple", u"type",
        u"vars",  u"zip",         u"self",         u"cls"};
    return set;
}

// The capital letters matter: Python has `True` and not `true`. `NotImplemented` and `Ellipsis`
// are built-in names for single objects, while the other entries are reserved words.
const WordSet& pythonConstants() {
    static const WordSet set{u"True", u"False", u"None", u"NotImplemented", u"Ellipsis"};
    return set;
}

// Constructs that look like calls, such as `isset`, `empty`, `list`, `array` and `unset`, are here
// because PHP treats them as part of the language. If functions are also recognised by a following
// "(", this set has to be tested before that rule, or `isset($a)` would count as a call.
const WordSet& phpKeywords() {
    static const WordSet set{
        u"abstract",   u"and",        u"array",     u"as",           u"break",      u"callable",     u"case",
        u"catch",      u"class",      u"clone",     u"const",        u"continue",   u"declare",      u"default",
        u"do",         u"echo",       u"else",      u"elseif",       u"empty",      u"enddeclare",   u"endfor",
        u"endforeach", u"endif",      u"endswitch", u"endwhile",     u"enum",       u"extends",      u"final",
        u"finally",    u"fn",         u"for",       u"foreach",      u"function",   u"global",       u"goto",
        u"if",         u"implements", u"include",   u"include_once", u"instanceof", u"insteadof",    u"interface",
        u"isset",      u"list",       u"match",     u"namespace",    u"new",        u"or",           u"print",
        u"private",    u"protected",  u"public",    u"readonly",     u"require",    u"require_once", u"return",
        u"static",     u"switch",     u"throw",     u"trait",        u"try",        u"unset",        u"use",
        u"var",        u"while",      u"xor",       u"yield"};
    return set;
}

// `true` and `TRUE` are two separate entries, as are the two spellings of `false` and `null`; a
// mixed form such as `True` is not listed. The magic constants keep both pairs of underscores, so
// an underscore has to be read as part of a word.
const WordSet& phpConstants() {
    static const WordSet set{u"true",         u"false",      u"null",         u"TRUE",     u"FALSE",
                             u"NULL",         u"__DIR__",    u"__FILE__",     u"__LINE__", u"__CLASS__",
                             u"__FUNCTION__", u"__METHOD__", u"__NAMESPACE__"};
    return set;
}

// `defined?` carries its question mark, so it is found just when the scanned word includes that
// sign; `defined` alone is no entry. Methods that read like declarations, such as `attr_reader`,
// `private`, `require` and `raise`, are listed with the reserved words.
const WordSet& rubyKeywords() {
    static const WordSet set{u"alias",
                             u"and",
                             u"begin",
                             u"break",
                             u"case",
                             u"class",
                             u"def",
                             u"defined?",
                             u"do",
                             u"else",
                             u"elsif",
                             u"end",
                             u"ensure",
                             u"for",
                             u"if",
                             u"in",
                             u"module",
                             u"next",
                             u"not",
                             u"or",
                             u"redo",
                             u"require",
                             u"require_relative",
                             u"rescue",
                             u"retry",
                             u"return",
                             u"then",
                             u"undef",
                             u"unless",
                             u"until",
                             u"when",
                             u"while",
                             u"yield",
                             u"attr_accessor",
                             u"attr_reader",
                             u"attr_writer",
                             u"include",
                             u"extend",
                             u"private",
                             u"protected",
                             u"public",
                             u"raise",
                             u"lambda",
                             u"proc"};
    return set;
}

// `self` is here rather than among the keywords, next to `nil` and the booleans. `__FILE__` and
// `__dir__` differ in case because Ruby spells them so: the first is a keyword and the second a
// method.
const WordSet& rubyConstants() {
    static const WordSet set{u"true", u"false", u"nil", u"self", u"__FILE__", u"__dir__"};
    return set;
}

// Perl spells some operators as words, and they are listed here: `eq`, `ne`, `lt`, `gt`, `le`,
// `ge` and `cmp` compare strings, while `and`, `or`, `not` and `xor` are logical. The set is also
// the sole Perl vocabulary in this group.
const WordSet& perlKeywords() {
    static const WordSet set{u"and",    u"bless", u"cmp",     u"continue",  u"do",    u"else",    u"elsif",  u"eq",
                             u"eval",   u"exit",  u"for",     u"foreach",   u"ge",    u"gt",      u"if",     u"last",
                             u"le",     u"local", u"lt",      u"my",        u"ne",    u"next",    u"no",     u"not",
                             u"or",     u"our",   u"package", u"redo",      u"ref",   u"require", u"return", u"sub",
                             u"unless", u"until", u"use",     u"wantarray", u"while", u"xor"};
    return set;
}

// Lua has no separate set of constants here, so `true`, `false` and `nil`, which the language
// reserves like its other keywords, are in this one. Library names such as `print` are not
// reserved words and are not listed.
const WordSet& luaKeywords() {
    static const WordSet set{u"and",      u"break",  u"do",   u"else", u"elseif", u"end",  u"false", u"for",
                             u"function", u"goto",   u"if",   u"in",   u"local",  u"nil",  u"not",   u"or",
                             u"repeat",   u"return", u"then", u"true", u"until",  u"while"};
    return set;
}

// The entries are in lower case because SQL ignores the case of its keywords. `SELECT` or `Select`
// has to become `select` before it can match, and a new entry must be in lower case too. `null` is
// listed here, as SQL has no set of constants in this group.
const WordSet& sqlKeywords() {
    static const WordSet set{
        u"add",      u"all",     u"alter",       u"and",     u"any",      u"as",       u"asc",       u"begin",
        u"between",  u"by",      u"case",        u"cast",    u"check",    u"column",   u"commit",    u"constraint",
        u"create",   u"cross",   u"database",    u"default", u"delete",   u"desc",     u"distinct",  u"drop",
        u"else",     u"end",     u"exists",      u"foreign", u"from",     u"full",     u"function",  u"grant",
        u"group",    u"having",  u"if",          u"in",      u"index",    u"inner",    u"insert",    u"into",
        u"is",       u"join",    u"key",         u"left",    u"like",     u"limit",    u"not",       u"null",
        u"offset",   u"on",      u"or",          u"order",   u"outer",    u"primary",  u"procedure", u"references",
        u"rename",   u"replace", u"return",      u"revoke",  u"right",    u"rollback", u"select",    u"set",
        u"table",    u"then",    u"transaction", u"trigger", u"truncate", u"union",    u"unique",    u"update",
        u"values",   u"view",    u"when",        u"where",   u"with",     u"window",   u"over",      u"partition",
        u"returning"};
    return set;
}

// Lower case, like sqlKeywords, and with no word in common with it. An entry is the bare type
// name: in `VARCHAR(255)` the word to look up is `varchar`, and the length in brackets is separate
// text.
const WordSet& sqlTypes() {
    static const WordSet set{u"bigint",    u"binary",  u"bit",    u"blob",      u"boolean",  u"char",    u"date",
                             u"datetime",  u"decimal", u"double", u"float",     u"int",      u"integer", u"json",
                             u"jsonb",     u"numeric", u"real",   u"serial",    u"smallint", u"text",    u"time",
                             u"timestamp", u"tinyint", u"uuid",   u"varbinary", u"varchar",  u"xml"};
    return set;
}

// Many of these are keywords just in context, such as `get`, `set`, `willSet`, `some`, `open` and
// `optional`, and Swift allows several of them as ordinary names. `self`, `Self`, `nil` and the
// booleans are in swiftConstants, whereas `super` is here.
const WordSet& swiftKeywords() {
    static const WordSet set{u"actor",       u"any",         u"as",        u"associatedtype",
                             u"async",       u"await",       u"borrowing", u"break",
                             u"case",        u"catch",       u"class",     u"consuming",
                             u"continue",    u"convenience", u"default",   u"defer",
                             u"deinit",      u"didSet",      u"do",        u"dynamic",
                             u"else",        u"enum",        u"extension", u"fallthrough",
                             u"fileprivate", u"final",       u"for",       u"func",
                             u"get",         u"guard",       u"if",        u"import",
                             u"in",          u"indirect",    u"infix",     u"init",
                             u"inout",       u"internal",    u"is",        u"lazy",
                             u"let",         u"macro",       u"mutating",  u"nonisolated",
                             u"nonmutating", u"open",        u"operator",  u"optional",
                             u"override",    u"package",     u"postfix",   u"precedencegroup",
                             u"prefix",      u"private",     u"protocol",  u"public",
                             u"repeat",      u"required",    u"rethrows",  u"return",
                             u"sending",     u"set",         u"some",      u"static",
                             u"struct",      u"subscript",   u"super",     u"switch",
                             u"throw",       u"throws",      u"try",       u"typealias",
                             u"unowned",     u"var",         u"weak",      u"where",
                             u"while",       u"willSet"};
    return set;
}

// Standard library types and protocols, with a few Foundation ones such as `Data`, `Date` and
// `URL`. `Any`, `Actor` and `Optional` differ from the keywords `any`, `actor` and `optional` in
// the first letter's case alone, so folding case would mix the two sets.
const WordSet& swiftTypes() {
    static const WordSet set{u"Any",          u"AnyObject",  u"Array",      u"Bool",      u"Character", u"Data",
                             u"Date",         u"Dictionary", u"Double",     u"Error",     u"Float",     u"Int",
                             u"Int8",         u"Int16",      u"Int32",      u"Int64",     u"Never",     u"Optional",
                             u"Result",       u"Sendable",   u"Set",        u"String",    u"Substring", u"Task",
                             u"UInt",         u"UInt8",      u"UInt16",     u"UInt32",    u"UInt64",    u"URL",
                             u"Void",         u"Codable",    u"Decodable",  u"Encodable", u"Equatable", u"Hashable",
                             u"Identifiable", u"Comparable", u"Collection", u"Sequence",  u"Iterator",  u"Actor",
                             u"MainActor"};
    return set;
}

// `self` is the instance and `Self` the type, two entries that differ by case. Neither is in
// swiftKeywords or swiftTypes, so this set has to be consulted for them to be recognised.
const WordSet& swiftConstants() {
    static const WordSet set{u"true", u"false", u"nil", u"self", u"Self"};
    return set;
}

// The directives include their "@", so the sign has to be scanned as part of the word: `@end`
// matches and `end` does not. C words such as `if` and `return` are not repeated; they are in
// cKeywords. The entries without the sign are property attributes and parameter qualifiers.
const WordSet& objectiveCKeywords() {
    static const WordSet set{
        u"@autoreleasepool", u"@catch",    u"@class",     u"@dynamic",  u"@encode",   u"@end",          u"@finally",
        u"@implementation",  u"@import",   u"@interface", u"@optional", u"@package",  u"@private",      u"@property",
        u"@protected",       u"@protocol", u"@public",    u"@required", u"@selector", u"@synchronized", u"@synthesize",
        u"@throw",           u"@try",      u"in",         u"out",       u"inout",     u"bycopy",        u"byref",
        u"oneway",           u"nonatomic", u"atomic",     u"strong",    u"weak",      u"assign",        u"copy",
        u"retain",           u"readonly",  u"readwrite",  u"nullable",  u"nonnull",   u"instancetype"};
    return set;
}

// `Class` and `Protocol` are types, distinct from the directives `@class` and `@protocol` in the
// keyword set. The C scalar types are left to cTypes: `BOOL` is here, `bool` there.
const WordSet& objectiveCTypes() {
    static const WordSet set{u"id",
                             u"SEL",
                             u"IMP",
                             u"Class",
                             u"Protocol",
                             u"BOOL",
                             u"NSInteger",
                             u"NSUInteger",
                             u"CGFloat",
                             u"NSString",
                             u"NSArray",
                             u"NSDictionary",
                             u"NSNumber",
                             u"NSData",
                             u"NSError",
                             u"NSObject",
                             u"NSMutableArray",
                             u"NSMutableDictionary",
                             u"NSMutableString"};
    return set;
}

// `nil` stands for no object and `Nil` for no class, so both spellings are needed. `self` and
// `super` are counted as fixed values here, although Swift's `super` is with its keywords.
const WordSet& objectiveCConstants() {
    static const WordSet set{u"YES", u"NO", u"nil", u"Nil", u"self", u"super"};
    return set;
}

// Type words that C also reserves, such as `int`, `void` and `unsigned`, are in cTypes and not
// here, so `unsigned` can be coloured apart from `static`. Spellings such as `_Atomic` begin with
// an underscore, which must count as the start of a word.
const WordSet& cKeywords() {
    static const WordSet set{
        u"auto",     u"break",     u"case",           u"const",        u"continue", u"default",  u"do",
        u"else",     u"enum",      u"extern",         u"for",          u"goto",     u"if",       u"inline",
        u"register", u"restrict",  u"return",         u"sizeof",       u"static",   u"struct",   u"switch",
        u"typedef",  u"union",     u"volatile",       u"while",        u"_Alignas", u"_Alignof", u"_Atomic",
        u"_Generic", u"_Noreturn", u"_Static_assert", u"_Thread_local"};
    return set;
}

// Reserved type words such as `int` and `long` are mixed with names that come from headers, such
// as `size_t`, `uint8_t` and `FILE`. Membership doesn't depend on an include. In `unsigned long`
// each word is found separately.
const WordSet& cTypes() {
    static const WordSet set{u"char",     u"double",  u"float",   u"int",      u"long",     u"short",     u"signed",
                             u"unsigned", u"void",    u"bool",    u"size_t",   u"ssize_t",  u"ptrdiff_t", u"int8_t",
                             u"int16_t",  u"int32_t", u"int64_t", u"uint8_t",  u"uint16_t", u"uint32_t",  u"uint64_t",
                             u"wchar_t",  u"FILE",    u"va_list", u"intptr_t", u"uintptr_t"};
    return set;
}

// Adds to cKeywords and repeats none of its words: `if`, `return` and `struct` are found there,
// `class` and `template` here. `and`, `or`, `not` and `xor` are C++'s word forms of operators.
// Longer words such as `static_cast` must be compared whole, or `static` from the C set would
// match their beginning.
const WordSet& cppKeywords() {
    static const WordSet set{u"alignas",
                             u"alignof",
                             u"and",
                             u"asm",
                             u"catch",
                             u"class",
                             u"concept",
                             u"consteval",
                             u"constexpr",
                             u"constinit",
                             u"const_cast",
                             u"co_await",
                             u"co_return",
                             u"co_yield",
                             u"decltype",
                             u"delete",
                             u"dynamic_cast",
                             u"explicit",
                             u"export",
                             u"friend",
                             u"mutable",
                             u"namespace",
                             u"new",
                             u"noexcept",
                             u"not",
                             u"operator",
                             u"or",
                             u"private",
                             u"protected",
                             u"public",
                             u"reinterpret_cast",
                             u"requires",
                             u"static_assert",
                             u"static_cast",
                             u"template",
                             u"this",
                             u"thread_local",
                             u"throw",
                             u"try",
                             u"typeid",
                             u"typename",
                             u"using",
                             u"virtual",
                             u"xor"};
    return set;
}

// Library names without their namespace: in `std::vector` the word looked up is `vector`. Common
// words such as `set`, `list`, `map`, `array` and `function` therefore match when a program uses
// them for something of its own. None of the entries is also in cTypes.
const WordSet& cppTypes() {
    static const WordSet set{u"string",   u"wstring",    u"vector",      u"map",      u"unordered_map",
                             u"set",      u"list",       u"deque",       u"array",    u"pair",
                             u"tuple",    u"shared_ptr", u"unique_ptr",  u"weak_ptr", u"function",
                             u"optional", u"variant",    u"string_view", u"span"};
    return set;
}

// `const` and `goto` are reserved by Java though it gives them no use. `record`, `sealed`,
// `permits`, `var` and `yield` are keywords in certain places alone, and match here in any place.
// Primitive types such as `int` are in javaTypes.
const WordSet& javaKeywords() {
    static const WordSet set{
        u"abstract", u"assert",  u"break",      u"case",         u"catch",      u"class",     u"const",   u"continue",
        u"default",  u"do",      u"else",       u"enum",         u"extends",    u"final",     u"finally", u"for",
        u"goto",     u"if",      u"implements", u"import",       u"instanceof", u"interface", u"native",  u"new",
        u"package",  u"private", u"protected",  u"public",       u"record",     u"return",    u"sealed",  u"static",
        u"strictfp", u"super",   u"switch",     u"synchronized", u"this",       u"throw",     u"throws",  u"transient",
        u"try",      u"var",     u"volatile",   u"while",        u"yield",      u"permits"};
    return set;
}

// Primitives and their wrapper classes are both listed, so `boolean` and `Boolean` are separate
// entries that differ by case. The rest are common library types, such as `List` and `HashMap`,
// which match whether or not the source imports them.
const WordSet& javaTypes() {
    static const WordSet set{u"boolean", u"byte",      u"char",    u"double",  u"float",     u"int",     u"long",
                             u"short",   u"void",      u"String",  u"Object",  u"Integer",   u"Boolean", u"Double",
                             u"Float",   u"Long",      u"Short",   u"Byte",    u"Character", u"List",    u"Map",
                             u"Set",     u"ArrayList", u"HashMap", u"HashSet", u"Optional",  u"Stream"};
    return set;
}

// Java defines these three as literals, not keywords, and javaKeywords leaves them out. The same
// three words make up the start of the C# and Kotlin sets, but each language keeps its own object.
const WordSet& javaConstants() {
    static const WordSet set{u"true", u"false", u"null"};
    return set;
}

// Takes in soft keywords and annotation targets such as `file`, `field`, `param`, `receiver` and
// `setparam`, as well as `data` and `value`. Kotlin permits these as ordinary names, so a property
// called `value` is a member too. `this` is listed both here and in kotlinConstants.
const WordSet& kotlinKeywords() {
    static const WordSet set{
        u"abstract",  u"actual",    u"annotation",  u"as",        u"break",       u"by",      u"catch",    u"class",
        u"companion", u"const",     u"constructor", u"continue",  u"crossinline", u"data",    u"delegate", u"do",
        u"dynamic",   u"else",      u"enum",        u"expect",    u"external",    u"field",   u"file",     u"final",
        u"finally",   u"for",       u"fun",         u"get",       u"if",          u"import",  u"in",       u"infix",
        u"init",      u"inline",    u"inner",       u"interface", u"internal",    u"is",      u"lateinit", u"noinline",
        u"object",    u"open",      u"operator",    u"out",       u"override",    u"package", u"param",    u"private",
        u"property",  u"protected", u"public",      u"receiver",  u"reified",     u"return",  u"sealed",   u"set",
        u"setparam",  u"super",     u"suspend",     u"tailrec",   u"this",        u"throw",   u"try",      u"typealias",
        u"typeof",    u"val",       u"value",       u"var",       u"vararg",      u"when",    u"where",    u"while"};
    return set;
}

// `Set` is the collection type, while `set` in kotlinKeywords is the accessor; letter case is the
// sole difference. `Nothing` and `Unit` are types in Kotlin too, so they are here and not with the
// constants.
const WordSet& kotlinTypes() {
    static const WordSet set{u"Any",        u"Array",      u"Boolean", u"Byte",   u"Char", u"Double",
                             u"Float",      u"Int",        u"List",    u"Long",   u"Map",  u"Nothing",
                             u"Number",     u"Set",        u"Short",   u"String", u"Unit", u"MutableList",
                             u"MutableMap", u"MutableSet", u"Pair",    u"Triple"};
    return set;
}

// `it` is the implicit parameter of a lambda, an ordinary name that usually has that meaning. As
// `this` is in kotlinKeywords as well, it counts as a constant just when this set is tested first.
const WordSet& kotlinConstants() {
    static const WordSet set{u"true", u"false", u"null", u"it", u"this"};
    return set;
}

// The reserved words come first, and contextual ones such as `async`, `var`, `get`, `init`, `when`
// and `partial` follow. C# allows the latter as identifiers, and a match on text can't tell the
// uses apart. Built-in type words such as `int` and `string` are in csharpTypes.
const WordSet& csharpKeywords() {
    static const WordSet set{
        u"abstract", u"as",       u"base",      u"break",    u"case",    u"catch",      u"checked",   u"class",
        u"const",    u"continue", u"default",   u"delegate", u"do",      u"else",       u"enum",      u"event",
        u"explicit", u"extern",   u"finally",   u"fixed",    u"for",     u"foreach",    u"goto",      u"if",
        u"implicit", u"in",       u"interface", u"internal", u"is",      u"lock",       u"namespace", u"new",
        u"operator", u"out",      u"override",  u"params",   u"private", u"protected",  u"public",    u"readonly",
        u"record",   u"ref",      u"return",    u"sealed",   u"sizeof",  u"stackalloc", u"static",    u"struct",
        u"switch",   u"this",     u"throw",     u"try",      u"typeof",  u"unchecked",  u"unsafe",    u"using",
        u"virtual",  u"volatile", u"while",     u"async",    u"await",   u"var",        u"yield",     u"get",
        u"set",      u"init",     u"nameof",    u"when",     u"where",   u"partial"};
    return set;
}

// Generic types are listed by name without arguments: `List<int>` gives two lookups, `List` and
// `int`, and both succeed. `dynamic` is placed with the types because it stands where a type does.
const WordSet& csharpTypes() {
    static const WordSet set{u"bool",       u"byte",        u"char",  u"decimal",  u"double", u"dynamic",
                             u"float",      u"int",         u"long",  u"object",   u"sbyte",  u"short",
                             u"string",     u"uint",        u"ulong", u"ushort",   u"void",   u"List",
                             u"Dictionary", u"IEnumerable", u"Task",  u"Nullable", u"Span"};
    return set;
}

// `value` is the implicit parameter of a property setter. It is an ordinary identifier elsewhere,
// and still matches there.
const WordSet& csharpConstants() {
    static const WordSet set{u"true", u"false", u"null", u"value"};
    return set;
}

// These are the 25 reserved words of Go. The names that Go merely predeclares, such as `int`,
// `len` and `nil`, are split over the three sets that follow. `map`, `chan`, `struct` and
// `interface` build types, yet they are reserved and therefore here.
const WordSet& goKeywords() {
    static const WordSet set{u"break",  u"case",        u"chan", u"const",   u"continue", u"default", u"defer",
                             u"else",   u"fallthrough", u"for",  u"func",    u"go",       u"goto",    u"if",
                             u"import", u"interface",   u"map",  u"package", u"range",    u"return",  u"select",
                             u"struct", u"switch",      u"type", u"var"};
    return set;
}

// Go predeclares these names but doesn't reserve them, so a program may reuse one, such as
// `string`, for a variable, and it still matches. `byte` and `rune` are other names for `uint8`
// and `int32`; the aliases need entries of their own because matching is by spelling.
const WordSet& goTypes() {
    static const WordSet set{u"bool", u"byte",  u"complex64", u"complex128", u"error",  u"float32", u"float64",
                             u"int",  u"int8",  u"int16",     u"int32",      u"int64",  u"rune",    u"string",
                             u"uint", u"uint8", u"uint16",    u"uint32",     u"uint64", u"uintptr", u"any"};
    return set;
}

// Predeclared functions, kept apart from the types: `complex` makes a value, while `complex64` and
// `complex128` are in goTypes. A test for function calls by a following "(" would also catch
// `len(x)`, so the order of the two tests decides how it is coloured.
const WordSet& goBuiltins() {
    static const WordSet set{u"append", u"cap",   u"clear", u"close",   u"complex", u"copy",
                             u"delete", u"imag",  u"len",   u"make",    u"max",     u"min",
                             u"new",    u"panic", u"print", u"println", u"real",    u"recover"};
    return set;
}

// `iota` counts up within a const block, so its value varies, but Go predeclares it as a constant.
// Like the other three names it is not reserved.
const WordSet& goConstants() {
    static const WordSet set{u"true", u"false", u"nil", u"iota"};
    return set;
}

// The three spellings that point at a scope or an instance are divided: `crate` and `super` are
// here, `self` is in rustConstants and `Self` in rustTypes. `union` is a keyword just where a
// union is declared, and matches elsewhere too.
const WordSet& rustKeywords() {
    static const WordSet set{u"as",    u"async", u"await",  u"break",  u"const",  u"continue", u"crate",
                             u"dyn",   u"else",  u"enum",   u"extern", u"fn",     u"for",      u"if",
                             u"impl",  u"in",    u"let",    u"loop",   u"match",  u"mod",      u"move",
                             u"mut",   u"pub",   u"ref",    u"return", u"static", u"struct",   u"super",
                             u"trait", u"type",  u"unsafe", u"use",    u"where",  u"while",    u"union"};
    return set;
}

// Primitive types and common library ones share the set. `str` and `String` are different types
// and separate entries. `Self` is here because it names a type, unlike lower-case `self`.
const WordSet& rustTypes() {
    static const WordSet set{u"bool",    u"char",    u"f32",     u"f64",      u"i8",     u"i16", u"i32", u"i64",
                             u"i128",    u"isize",   u"str",     u"u8",       u"u16",    u"u32", u"u64", u"u128",
                             u"usize",   u"String",  u"Vec",     u"Option",   u"Result", u"Box", u"Rc",  u"Arc",
                             u"RefCell", u"HashMap", u"HashSet", u"BTreeMap", u"Self"};
    return set;
}

// `Some`, `Ok` and `Err` wrap a value and are followed by "(", as in `Ok(3)`. To be coloured as
// constants they must be looked up before any rule that takes a name before a bracket for a call.
// Their types, `Option` and `Result`, are in rustTypes.
const WordSet& rustConstants() {
    static const WordSet set{u"true", u"false", u"None", u"Some", u"Ok", u"Err", u"self"};
    return set;
}

// Entries leave out the sign that precedes them in a style sheet: `media` is for `@media` and
// `important` for `!important`. The word alone is not enough, since `.page` or `.layer` may be a
// class name. `font-face` and `starting-style` match just when the hyphen is read as part of the
// word.
const WordSet& cssKeywords() {
    static const WordSet set{u"important", u"media",     u"import",    u"charset",       u"keyframes",
                             u"supports",  u"font-face", u"namespace", u"page",          u"container",
                             u"layer",     u"property",  u"scope",     u"starting-style"};
    return set;
}

// Dockerfile instructions ignore case and are mostly written in capitals, so the word has to be
// lower-cased before the lookup: `FROM` becomes `from`. `as` is not an instruction; it names a
// stage, as in `FROM base AS build`.
const WordSet& dockerfileKeywords() {
    static const WordSet set{u"add",        u"arg",         u"cmd",    u"copy",       u"entrypoint", u"env", u"expose",
                             u"from",       u"healthcheck", u"label",  u"maintainer", u"onbuild",    u"run", u"shell",
                             u"stopsignal", u"user",        u"volume", u"workdir",    u"as"};
    return set;
}

// Block names such as `server` and `location` are mixed with simple directives such as `listen`.
// `server` is both, as it also names one backend inside `upstream`. Underscores belong to the
// words and the whole word must be compared, because `ssl_certificate` is also the beginning of
// `ssl_certificate_key`.
const WordSet& nginxKeywords() {
    static const WordSet set{u"http",
                             u"server",
                             u"location",
                             u"upstream",
                             u"events",
                             u"include",
                             u"listen",
                             u"server_name",
                             u"root",
                             u"index",
                             u"proxy_pass",
                             u"return",
                             u"rewrite",
                             u"try_files",
                             u"error_page",
                             u"access_log",
                             u"error_log",
                             u"ssl_certificate",
                             u"ssl_certificate_key",
                             u"ssl_protocols",
                             u"gzip",
                             u"add_header",
                             u"proxy_set_header",
                             u"worker_processes",
                             u"worker_connections",
                             u"keepalive_timeout",
                             u"client_max_body_size",
                             u"if",
                             u"set",
                             u"map",
                             u"limit_req"};
    return set;
}

// Apache ignores the case of directive names, so these are in lower case and `RewriteRule` must be
// lower-cased to match `rewriterule`. Section names are listed without brackets or slash:
// `<VirtualHost *:80>` and `</VirtualHost>` both come down to `virtualhost`. A new entry with a
// capital letter would never match lower-cased text.
const WordSet& apacheKeywords() {
    static const WordSet set{
        u"directory",   u"directorymatch", u"files",        u"filesmatch",    u"location",      u"locationmatch",
        u"virtualhost", u"ifmodule",       u"ifdefine",     u"limit",         u"limitexcept",   u"rewriteengine",
        u"rewritecond", u"rewriterule",    u"documentroot", u"servername",    u"serveralias",   u"serveradmin",
        u"errorlog",    u"customlog",      u"options",      u"allowoverride", u"require",       u"order",
        u"allow",       u"deny",           u"alias",        u"scriptalias",   u"listen",        u"loadmodule",
        u"addtype",     u"addhandler",     u"sethandler",   u"header",        u"expiresactive", u"expiresbytype",
        u"redirect",    u"redirectmatch",  u"authtype",     u"authname",      u"authuserfile"};
    return set;
}

}  // namespace word_sets

// Maps the name after a Markdown fence to a language, with several names for one where usage
// varies: `sh`, `bash`, `zsh`, `shell` and `console` all give shell. These are not raw values, so
// `js` has an entry that SyntaxLanguage::fromRawValue would not accept. Keys are in lower case;
// `JSON` needs lower-casing first. `c++` includes its plus signs, so a name cut at the first
// character that isn't a letter would turn into `c` and give the wrong language.
const QHash<QString, SyntaxLanguage>& markdownFenceLanguages() {
    // Some languages have no entry, among them markdown, less and json5. QHash::value returns a
    // default SyntaxLanguage for a missing key, which is plainText, so use `contains` or `find`
    // where an unknown name must be told apart. If a key were listed twice, the later entry would
    // win.
    static const QHash<QString, SyntaxLanguage> table = {
        {QStringLiteral("swift"), SyntaxLanguage::swift},
        {QStringLiteral("js"), SyntaxLanguage::javascript},
        {QStringLiteral("javascript"), SyntaxLanguage::javascript},
        {QStringLiteral("ts"), SyntaxLanguage::typescript},
        {QStringLiteral("typescript"), SyntaxLanguage::typescript},
        {QStringLiteral("json"), SyntaxLanguage::json},
        {QStringLiteral("html"), SyntaxLanguage::html},
        {QStringLiteral("xml"), SyntaxLanguage::xml},
        {QStringLiteral("css"), SyntaxLanguage::css},
        {QStringLiteral("scss"), SyntaxLanguage::scss},
        {QStringLiteral("sh"), SyntaxLanguage::shell},
        {QStringLiteral("bash"), SyntaxLanguage::shell},
        {QStringLiteral("zsh"), SyntaxLanguage::shell},
        {QStringLiteral("shell"), SyntaxLanguage::shell},
        {QStringLiteral("console"), SyntaxLanguage::shell},
        {QStringLiteral("python"), SyntaxLanguage::python},
        {QStringLiteral("py"), SyntaxLanguage::python},
        {QStringLiteral("ruby"), SyntaxLanguage::ruby},
        {QStringLiteral("rb"), SyntaxLanguage::ruby},
        {QStringLiteral("php"), SyntaxLanguage::php},
        {QStringLiteral("sql"), SyntaxLanguage::sql},
        {QStringLiteral("go"), SyntaxLanguage::go},
        {QStringLiteral("rust"), SyntaxLanguage::rust},
        {QStringLiteral("rs"), SyntaxLanguage::rust},
        {QStringLiteral("java"), SyntaxLanguage::java},
        {QStringLiteral("kotlin"), SyntaxLanguage::kotlin},
        {QStringLiteral("kt"), SyntaxLanguage::kotlin},
        {QStringLiteral("cs"), SyntaxLanguage::csharp},
        {QStringLiteral("csharp"), SyntaxLanguage::csharp},
        {QStringLiteral("c"), SyntaxLanguage::c},
        {QStringLiteral("cpp"), SyntaxLanguage::cpp},
        {QStringLiteral("c++"), SyntaxLanguage::cpp},
        {QStringLiteral("objc"), SyntaxLanguage::objectiveC},
        {QStringLiteral("objectivec"), SyntaxLanguage::objectiveC},
        {QStringLiteral("yaml"), SyntaxLanguage::yaml},
        {QStringLiteral("yml"), SyntaxLanguage::yaml},
        {QStringLiteral("toml"), SyntaxLanguage::toml},
        {QStringLiteral("ini"), SyntaxLanguage::ini},
        {QStringLiteral("dockerfile"), SyntaxLanguage::dockerfile},
        {QStringLiteral("makefile"), SyntaxLanguage::makefile},
        {QStringLiteral("make"), SyntaxLanguage::makefile},
        {QStringLiteral("diff"), SyntaxLanguage::diff},
        {QStringLiteral("patch"), SyntaxLanguage::diff},
        {QStringLiteral("nginx"), SyntaxLanguage::nginxConfig},
        {QStringLiteral("apache"), SyntaxLanguage::apacheConfig},
        {QStringLiteral("lua"), SyntaxLanguage::lua},
        {QStringLiteral("perl"), SyntaxLanguage::perl},
    };
    // The reference is const and refers to one shared table, so it can be read from several
    // threads without a lock once it has been built.
    return table;
}
