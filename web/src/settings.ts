// Deployment settings, compiled in from config/solvari.json.
declare const __SOLVARI_SETTINGS__: {
  appIdentifier: string;
  appOrigin: string;
  devServerAddress: string;
  SERVER_URL: string;
  SITE_URL: string;
  OPERATOR_NAME: string;
  TRANSCRIPTION_PROVIDER: string;
  CLEANUP_PROVIDER: string;
  OPTIONAL_CLEANUP_PROVIDER: string;
  HOSTING_PROVIDER: string;
  CONTACT_EMAIL: string;
  DELETE_ACCOUNT_URL: string;
  EXTENSION_STORE_URL: string;
};

const settings = __SOLVARI_SETTINGS__;

export const SERVER_URL = settings.SERVER_URL;
export const SITE_URL = settings.SITE_URL;
export const OPERATOR_NAME = settings.OPERATOR_NAME;
// The operator's outside providers, named by the legal documents and the
// privacy summary.
export const TRANSCRIPTION_PROVIDER = settings.TRANSCRIPTION_PROVIDER;
export const CLEANUP_PROVIDER = settings.CLEANUP_PROVIDER;
export const OPTIONAL_CLEANUP_PROVIDER = settings.OPTIONAL_CLEANUP_PROVIDER;
export const HOSTING_PROVIDER = settings.HOSTING_PROVIDER;
export const CONTACT_EMAIL = settings.CONTACT_EMAIL;
export const DELETE_ACCOUNT_URL = settings.DELETE_ACCOUNT_URL;
export const EXTENSION_STORE_URL = settings.EXTENSION_STORE_URL;
export const APP_ORIGIN = settings.appOrigin;
