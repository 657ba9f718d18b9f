// Prints the known answers of stored_constants_test.cpp with Node's own
// crypto, from label texts typed here by hand, so the vectors never come
// from the code they check:
//
//   node src/feature/encryption/known_answers.mjs
//
// Every sealed value and file key id already stored depends on these bytes:
// a changed answer means a changed constant, never a test to update.
import { createCipheriv, createHmac, hkdfSync } from 'node:crypto';

const key = Buffer.from(Array.from({ length: 32 }, (_, i) => 0x80 + i));
const user = Buffer.from('0b6bd7e01c2d4e5f8a9b0c1d2e3f4a5b', 'hex');
const nonce = Buffer.from('000102030405060708090a0b', 'hex');
const plaintext = Buffer.from('{"schema":1}');

const labels = [
  'sorvane:v1:app_usages.window_title',
  'sorvane:v1:app_usages.document_name',
  'sorvane:v1:focus_spool.window_title',
  'sorvane:v1:notes.payload',
  'sorvane:v1:note_topics.payload',
  'sorvane:v1:toolbox_todos.payload',
  'sorvane:v1:toolbox_reminders.payload',
  'sorvane:v1:toolbox_sessions.payload',
  'sorvane:v1:activity_tags.payload:5f0e3c1a-2b4d-4c6e-8f10-123456789abc',
  'sorvane:v1:activity_tag_rules.payload:9a8b7c6d-5e4f-4a3b-9c2d-1e0f00112233:5f0e3c1a-2b4d-4c6e-8f10-123456789abc',
  'sorvane:v1:calendar_items.payload:0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b',
  'sorvane:v1:calendar_backup.restore_confirmation:bk-2024-06-01',
];

for (const label of labels) {
  const aad = Buffer.concat([Buffer.from('sorvane:v1'), user, Buffer.from(label)]);
  const c = createCipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
  c.setAAD(aad, { plaintextLength: plaintext.length });
  const sealed = Buffer.concat([c.update(plaintext), c.final(), c.getAuthTag()]);
  console.log(`{"${label}", "${sealed.toString('hex')}"},`);
}

const secret = Buffer.from(hkdfSync('sha256', key, user, Buffer.from('sorvane:v1:usage_attribution.file_key_digest.secret'), 32));
console.log(`file-key secret: ${secret.toString('hex')}`);

const part = (s) => {
  const b = Buffer.from(s, 'utf8');
  const n = Buffer.alloc(4);
  n.writeUInt32BE(b.length);
  return Buffer.concat([n, b]);
};
const material = Buffer.concat([part('file'), part('com.example.editor'), part('chapter one.txt'), part('')]);
const id = createHmac('sha256', secret).update(material).digest().subarray(0, 16).toString('hex');
console.log(`file key id: ${id.slice(0, 8)}-${id.slice(8, 12)}-${id.slice(12, 16)}-${id.slice(16, 20)}-${id.slice(20)}`);
