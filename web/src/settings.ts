// Deployment settings, compiled in from config/solvari.json.
declare const __SOLVARI_SETTINGS__: {
  appIdentifier: string;
  appOrigin: string;
  devServerAddress: string;
  SERVER_URL: string;
  SITE_URL: string;
  OPERATOR_NAME: string;
  CONTACT_EMAIL: string;
  DELETE_ACCOUNT_URL: string;
  EXTENSION_STORE_URL: string;
};

const settings = __SOLVARI_SETTINGS__;

export const SERVER_URL = settings.SERVER_URL;
export const SITE_URL = settings.SITE_URL;
export const OPERATOR_NAME = settings.OPERATOR_NAME;
export const CONTACT_EMAIL = settings.CONTACT_EMAIL;
export const DELETE_ACCOUNT_URL = settings.DELETE_ACCOUNT_URL;
export const EXTENSION_STORE_URL = settings.EXTENSION_STORE_URL;
export const APP_ORIGIN = settings.appOrigin;
