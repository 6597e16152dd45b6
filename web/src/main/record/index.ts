export { RecordScreen, HOLD_THRESHOLD_MS, TRANSLATE_WARNING, type RecordScreenProps } from './RecordScreen';
export { QuotaMeter, quotaText, QUOTA_WARNING_RATIO } from './QuotaMeter';
export { ShortcutControls, DesktopShortcutControls, ExtensionShortcutControls, shortcutTakenMessage } from './ShortcutControls';
export { UpdateBanner } from './UpdateBanner';
export { languageName, languageOptionLabel, englishLanguageName, resultLanguageNote } from './languages';
