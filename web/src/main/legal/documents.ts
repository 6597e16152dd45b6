// The legal documents as data: one page component renders any of them, and
// the same records serve the desktop window and the public site.
import {
  CLEANUP_PROVIDER,
  CONTACT_EMAIL,
  DELETE_ACCOUNT_URL,
  HOSTING_PROVIDER,
  OPERATOR_NAME,
  OPTIONAL_CLEANUP_PROVIDER,
  TRANSCRIPTION_PROVIDER,
} from '../../settings';
import type { RouteKey } from '../routes';

export interface LegalSection {
  // Also identifies the section on the page, so unique within a document.
  heading: string;
  paragraphs?: string[];
  bullets?: string[];
  link?: { page: RouteKey; label: string };
}

export interface LegalDocument {
  title: string;
  updated: string;
  intro: string;
  sections: LegalSection[];
}

export const LEGAL_UPDATED = 'October 26, 2026';

export const TERMS_DOC: LegalDocument = {
  title: 'Terms of Service',
  updated: LEGAL_UPDATED,
  intro:
    'These terms govern your use of Solvari on our web site and in our browser extension, desktop and mobile applications. By creating an account or using the service you agree to them.',
  sections: [
    {
      heading: '1. Who we are',
      paragraphs: [`Solvari is operated by ${OPERATOR_NAME}. You can reach us at ${CONTACT_EMAIL}.`],
    },
    {
      heading: '2. The service',
      paragraphs: [
        'Solvari turns your speech into clean text: it removes filler words, adds punctuation, follows the tone you choose and can translate what you said into English.',
        'Your account keeps a history of your dictations, a personal dictionary and, unless you turn it off, a recording of each dictation.',
        "With the desktop shortcut, or the browser extension's shortcut or microphone button, the text is inserted into the field you are typing in, or copied for you to paste where inserting it is not possible.",
      ],
    },
    {
      heading: '3. Your account',
      bullets: [
        'You need a valid e-mail address and a password, and you keep your password secret.',
        'An account is for one person. You must be at least 13 years old to use Solvari.',
        `If you believe someone is misusing your account, tell us at ${CONTACT_EMAIL}.`,
      ],
    },
    {
      heading: '4. Free plan and limits',
      paragraphs: [
        'Solvari is free, with 2,500 words per week. The weekly count resets every Monday at 00:00 UTC. A single recording can be up to 5 minutes long. We may change the limits or introduce paid plans; we will tell you in the application before such a change applies to you.',
      ],
    },
    {
      heading: '5. Acceptable use',
      paragraphs: ['You agree not to use Solvari to:'],
      bullets: [
        'break the law, or record anyone without a consent the law requires;',
        'create or spread content that infringes the rights of others, is abusive or is harmful;',
        "get around the limits, reach other people's data, or probe, attack or overload our systems;",
        'copy, resell or reverse engineer the service, except where the law allows it.',
      ],
    },
    {
      heading: '6. Your content',
      paragraphs: [
        'Your recordings, transcripts and dictionary belong to you. We process them only to provide the service; we never use them for advertising and never sell them.',
        'You are responsible for having the right to record what you dictate.',
      ],
    },
    {
      heading: '7. Third-party services',
      paragraphs: [
        `Solvari relies on outside providers: ${TRANSCRIPTION_PROVIDER} transcribes audio; ${CLEANUP_PROVIDER} cleans up text, with ${TRANSCRIPTION_PROVIDER} as a backup and ${OPTIONAL_CLEANUP_PROVIDER} as an optional provider; ${HOSTING_PROVIDER} hosts the application, the database and saved recordings.`,
      ],
    },
    {
      heading: '8. Accuracy and availability',
      paragraphs: [
        'Speech recognition and text cleanup can make mistakes; check the text before you rely on it.',
        'We may change, pause or stop features of the service.',
      ],
    },
    {
      heading: '9. Disclaimer',
      paragraphs: ['The service is provided "as is" and "as available", without warranties of any kind.'],
    },
    {
      heading: '10. Limitation of liability',
      paragraphs: [
        'We are not liable for indirect or consequential damages. Our total liability is limited to the greater of the amount you paid us in the 12 months before the claim and 50 US dollars.',
      ],
    },
    {
      heading: '11. Ending your use',
      paragraphs: [
        `You may stop using Solvari at any time. You can delete your recordings, your history and your account in Privacy Settings, or ask us at ${CONTACT_EMAIL} (see ${DELETE_ACCOUNT_URL}). We may suspend or close accounts that break these terms.`,
      ],
    },
    {
      heading: '12. Changes to these terms',
      paragraphs: [
        'When we change these terms we post the new version with a new last-updated date, and we announce significant changes in the application. Using Solvari after a change means you accept the new terms.',
      ],
    },
    {
      heading: '13. Governing law',
      paragraphs: [
        `These terms are governed by the law of the place where ${OPERATOR_NAME} is established, and its courts decide any dispute, unless the law of your country gives you other rights.`,
      ],
    },
    {
      heading: '14. Contact',
      paragraphs: [`Questions about these terms? Write to ${CONTACT_EMAIL}.`],
    },
  ],
};

export const PRIVACY_DOC: LegalDocument = {
  title: 'Privacy Policy',
  updated: LEGAL_UPDATED,
  intro:
    'This policy explains what Solvari collects, why, who processes it on our behalf and which choices you have. It is written for how Solvari actually works.',
  sections: [
    {
      heading: '1. Who we are',
      paragraphs: [`${OPERATOR_NAME} operates Solvari and is responsible for your data. Contact: ${CONTACT_EMAIL}.`],
    },
    {
      heading: '2. What we collect',
      bullets: [
        'Account: your e-mail address, and your password only as a hash.',
        'Recordings: the audio of each dictation, when Save recordings is on. It is on by default and you can turn it off at any time.',
        'Text: the raw and the cleaned transcript, its language and whether it was translated.',
        'Dictionary: the words and names you add to your personal dictionary.',
        'Settings: only whether Save recordings is on. Tone, language, translation and auto-copy stay on your device.',
        'Usage: the number of words you use each week, for the free limit.',
        'Technical logs: request ids, timings, error messages and which service handled a request. Never audio or text.',
      ],
    },
    {
      heading: '3. How we use it',
      paragraphs: [
        'We use your data only to provide the service. We do not sell it, we do not use it for advertising, and we share it only with the providers listed below.',
        'When you dictate into another application, Solvari acts only once you start a dictation: it remembers the field you are typing in and writes the result there.',
        'The browser extension reads no page content. The desktop application pastes through the clipboard and then puts back what the clipboard held before; when no application takes the words, or they cannot be pasted, they stay on the clipboard so that you can paste them yourself.',
      ],
    },
    {
      heading: '4. Who processes your data',
      paragraphs: ['These providers act on our behalf and receive only what they need for their task:'],
      bullets: [
        `${TRANSCRIPTION_PROVIDER}, which turns your audio into text;`,
        `${CLEANUP_PROVIDER}, which cleans up text in languages other than English, with ${TRANSCRIPTION_PROVIDER} as a backup;`,
        `${OPTIONAL_CLEANUP_PROVIDER}, an optional provider for cleanup;`,
        `${HOSTING_PROVIDER}, which hosts the application, the database and saved recordings in one region of the United States;`,
        "a speech-recognition model on the service's own servers, which transcribes when the transcription provider is unavailable.",
      ],
    },
    {
      heading: '5. How long we keep it',
      bullets: [
        'Recordings: playable in History for 30 days, then archived, and deleted after 365 days.',
        'History: until you delete it.',
        'Dictionary and settings: as long as your account exists.',
        'Technical logs: about 30 days.',
        'Your account: until you delete it.',
        'Deleted items may remain in encrypted database backups for up to 7 days.',
      ],
    },
    {
      heading: '6. Your choices',
      bullets: [
        'Turn Save recordings off in Privacy Settings or on the Record screen.',
        'Delete all recordings or all history in Privacy Settings. This cannot be undone.',
        'Delete your account with everything in it (recordings, history, dictionary, settings and weekly word count), or by e-mail if you cannot sign in.',
        `For other requests, including a copy of your data and your rights under laws such as the California Consumer Privacy Act or the GDPR, write to ${CONTACT_EMAIL}.`,
      ],
      link: { page: 'delete-account', label: 'How to delete your Solvari account' },
    },
    {
      heading: '7. Cookies and local storage',
      paragraphs: [
        "Solvari uses no advertising or tracking cookies. Your sign-in token and your settings stay in your browser's or device's local storage.",
      ],
    },
    {
      heading: '8. Security',
      paragraphs: [
        "All traffic is encrypted in transit. The database accepts only encrypted connections from the service's own servers. Recordings are kept in private storage, and passwords only as hashes.",
      ],
    },
    {
      heading: '9. Children',
      paragraphs: ['Solvari is not for children under 13. If such an account exists, we delete it on request.'],
    },
    {
      heading: '10. Changes and contact',
      paragraphs: [
        `We post changes to this policy with a new last-updated date and announce significant ones in the application. Questions: ${CONTACT_EMAIL}.`,
      ],
    },
  ],
};

export const DELETE_ACCOUNT_DOC: LegalDocument = {
  title: 'Delete your Solvari account',
  updated: LEGAL_UPDATED,
  intro:
    'You can delete your account and all its data at any time, from any of our applications (web, browser extension, desktop and Android) or by e-mail.',
  sections: [
    {
      heading: 'Delete it in the app',
      bullets: [
        'Sign in on the web site or in the application.',
        'Open Privacy Settings from the link at the bottom of the screen.',
        'Under "Delete your account", choose Delete my account.',
        'Type DELETE to confirm and choose Delete account. You are then signed out.',
      ],
    },
    {
      heading: "Can't sign in?",
      paragraphs: [
        `E-mail ${CONTACT_EMAIL} from the address you created the account with, with the subject "Delete my account". We confirm the request and delete the account within 30 days.`,
      ],
    },
    {
      heading: 'What is deleted',
      paragraphs: ['Deletion is permanent: signing up again with the same address brings nothing back. We delete:'],
      bullets: [
        'your account (e-mail address and password hash);',
        'all recordings, including archived copies;',
        'your whole history and your dictionary;',
        'your settings and your weekly word count.',
      ],
    },
    {
      heading: 'What is kept, and for how long',
      bullets: [
        'Copies in encrypted database backups expire within 7 days.',
        'Technical logs (never audio or text) expire after about 30 days.',
      ],
    },
  ],
};

// The documents by the route that shows them.
export const LEGAL_DOCS = {
  terms: TERMS_DOC,
  privacy: PRIVACY_DOC,
  'delete-account': DELETE_ACCOUNT_DOC,
} as const satisfies Partial<Record<RouteKey, LegalDocument>>;

export type LegalRoute = keyof typeof LEGAL_DOCS;
