// The syntax crate's closed lists: reserved words, duration units, token
// kinds and language lines, as the toolchain's tables give them.
use quarn_syntax::version::{CURRENT, DEFAULT_LANG, LANG_VERSIONS};
use quarn_syntax::token::KEYWORDS;
use quarn_syntax::*;

#[test]
fn keywords_and_units_look_up_exactly() {
    assert_eq!(KEYWORDS.len(), 21);
    for k in KEYWORDS {
        assert_eq!(Keyword::lookup(k.as_str()), Some(k));
    }
    for word in ["Let", "loop", "import", "export", "use", "ms", "sql"] {
        assert_eq!(Keyword::lookup(word), None, "{word}");
    }
    assert_eq!(
        ["ms", "s", "m", "h"].map(DurationUnit::lookup),
        [Some(DurationUnit::Ms), Some(DurationUnit::S), Some(DurationUnit::M), None]
    );
    assert_eq!(TokenKind::DotDotLt.spelling(), "..<");
    assert_eq!(TokenKind::QuestionQuestionEq.spelling(), "??=");
    assert_eq!(TokenKind::Kw(Keyword::Let).spelling(), "");
    assert_ne!(TokenKind::StringStart { tagged: true, multiline: false }, TokenKind::StringStart { tagged: false, multiline: false });
}

#[test]
fn language_lines_order_by_release() {
    assert_eq!(LANG_VERSIONS.len(), 11);
    for v in LANG_VERSIONS {
        assert_eq!(LangVersion::parse_exact(v.as_str()), Some(v));
        assert!(v.is_selectable());
    }
    assert_eq!(LangVersion::parse_exact("5.10"), Some(LangVersion::V5_10));
    for text in ["quarn-5.6", "05.1", " 5.1", "5.12"] {
        assert_eq!(LangVersion::parse_selectable(text), None, "{text}");
    }
    assert!(LangVersion::V5_1 < LangVersion::V5_2 && LangVersion::V5_9 < LangVersion::V5_10);
    assert_eq!((DEFAULT_LANG, CURRENT), (LangVersion::V5_1, LangVersion::V5_11));
}
