// Fixed texts of the public site's landing page.
import { CONTACT_EMAIL, OPERATOR_NAME } from '../../settings';

// Installers live on the site's own server, beside the application.
export const DOWNLOAD_PATHS = {
  windows: '/downloads/Solvari-Setup.exe',
  mac: '/downloads/Solvari.dmg',
} as const;

export const LANDING_HERO = {
  title: 'Speak naturally. Get polished text.',
  lead: 'Solvari turns your voice into clean, punctuated text in about 100 languages and types it into any app you use. Free to start.',
  said: "So um, let's meet on Tuesday, no wait, Thursday at like three",
  written: "Let's meet on Thursday at three.",
};

export interface TitledText {
  title: string;
  text: string;
}

export const LANDING_STEPS: TitledText[] = [
  { title: 'Press and speak', text: 'Hold your shortcut or tap the microphone and talk the way you normally would.' },
  { title: 'Solvari cleans it up', text: 'Filler words go, punctuation comes in, and the text follows the tone you picked.' },
  { title: 'The text lands where you type', text: 'It is typed at your cursor in any app, or copied so you can paste it.' },
];

export const LANDING_FEATURES: TitledText[] = [
  {
    title: 'Dictate into any app',
    text: 'One shortcut on Windows and Mac, and Alt+Shift+D in any text box of the Chrome browser.',
  },
  { title: 'Clean, ready-to-send text', text: 'No "um"s, no repeated words, proper sentences and punctuation.' },
  { title: 'About 100 languages', text: 'Detected automatically or chosen by you, with translation into English.' },
  { title: 'Your tone', text: 'Casual, neutral or formal: the same words, written the way you want them.' },
  { title: 'Personal dictionary', text: 'Teach Solvari names, brands and terms so they are spelt right every time.' },
  { title: 'History and playback', text: 'Find past dictations, copy them again and play back saved recordings.' },
];

export const PLAN_LINE = '2,500 words a week, free. No credit card needed.';

export const PRIVACY_POINTS = [
  'Audio reaches Solvari only while you dictate.',
  'Your data is never sold or used for advertising.',
  'Turn saved recordings off, and delete your history, recordings or whole account at any time.',
];

export const FAQ_ITEMS: { question: string; answer: string }[] = [
  {
    question: 'What is Solvari?',
    answer:
      'Solvari is a voice dictation app: it turns your speech into clean, punctuated text without filler words, and types it into the app you are using or copies it for you to paste.',
  },
  {
    question: 'Is Solvari free?',
    answer: 'Yes. The free plan includes 2,500 words a week, and all you need to sign up is an e-mail address.',
  },
  {
    question: 'Which languages does it support?',
    answer: 'About 100 languages. Solvari detects the language automatically and can translate what you say into English.',
  },
  {
    question: 'Which apps can I dictate into?',
    answer:
      'With the desktop app for Windows or macOS, any app that takes typing. With the Chrome extension, any text box on a web site. On the web site you can dictate and copy the text.',
  },
  {
    question: 'How is Solvari different from built-in voice typing?',
    answer:
      'Built-in voice typing writes every word you say and needs you to speak the punctuation. Solvari cleans up, punctuates, follows the tone you chose and uses your personal dictionary.',
  },
  {
    question: 'Does Solvari work on Mac?',
    answer:
      'Yes: macOS 11 or later on Apple silicon and Intel. It also runs on Windows 10 and 11, in Chrome with the extension, and in any browser on the web site.',
  },
  {
    question: 'Does Solvari work in Gmail and Google Docs?',
    answer:
      'Yes. The desktop app types into both. The Chrome extension types on most web sites; in Google Docs it copies the text for you to paste with Ctrl+V.',
  },
  {
    question: 'Do you keep my recordings?',
    answer:
      'Only while Save recordings is on, so you can play them back in History. Saved recordings are deleted after a year. You can turn saving off and delete recordings, history or your account in Privacy Settings.',
  },
  {
    question: 'Do I need an internet connection?',
    answer: "Yes. Transcription and cleanup run on Solvari's servers.",
  },
  {
    question: 'How do I install the desktop app or the Chrome extension?',
    answer: 'Download the installer or add the extension with the buttons on this page, then sign in.',
  },
  {
    question: 'Who makes Solvari?',
    answer: `Solvari is made by ${OPERATOR_NAME}. You can reach us at ${CONTACT_EMAIL}.`,
  },
];

export const LANDING_ANCHORS: [label: string, id: string][] = [
  ['Features', 'features'],
  ['Apps', 'apps'],
  ['Privacy', 'privacy'],
  ['FAQ', 'faq'],
  ['Contact', 'contact'],
];
