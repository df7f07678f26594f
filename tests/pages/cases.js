// Fixtures and expectations that the Chromium suites share with the WebKitGTK
// ones (tests/webkit/), so both engines are held to the same cases.
import { readFileSync } from 'node:fs';

export const CASES = JSON.parse(readFileSync(new URL('./cases.json', import.meta.url), 'utf8'));

// A day record as days.json holds it, from the fields a case gives.
export const fullRecord = (fields) => ({ rating: null, clicks: 0, secs: 0, apps: {}, shot: false, ...fields });

export const fullDays = (days) =>
  Object.fromEntries(Object.entries(days).map(([key, fields]) => [key, fullRecord(fields)]));
