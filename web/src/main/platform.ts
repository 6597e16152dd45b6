// The page's one Platform, chosen when the main module is evaluated.
import { getPlatform } from '../platform';

export const platform = getPlatform();
