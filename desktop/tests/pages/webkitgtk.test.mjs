// A first launch in WebKitGTK itself (its WebDriver and bundled MiniBrowser, under a virtual
// display): the welcome page, its texts and fonts, Continue, and the start page's failure state.
// The automation session has a fresh, empty profile and no bridge object, so the pages use the
// release site address, which the policy served here does not list: the probe is refused by the
// engine before anything leaves the machine.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import { artefacts, origineLocale } from './harness.mjs';

const MINIBROWSER = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/libexec/webkit2gtk-4.1/MiniBrowser']
  .find((chemin) => existsSync(chemin));
const SITE_PAR_DEFAUT = 'https://taluvex.com';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

let pilote;
let locale;
let adressePilote;
let session;

async function portLibre() {
  const serveur = net.createServer();
  await new Promise((resolve) => serveur.listen(0, '127.0.0.1', resolve));
  const { port } = serveur.address();
  await new Promise((resolve) => serveur.close(resolve));
  return port;
}

async function webdriver(methode, chemin, corps) {
  const reponse = await fetch(adressePilote + chemin, {
    method: methode,
    headers: { 'Content-Type': 'application/json' },
    body: corps === undefined ? undefined : JSON.stringify(corps),
  });
  const json = await reponse.json();
  if (!reponse.ok) throw new Error(`${methode} ${chemin}: ${JSON.stringify(json.value)}`);
  return json.value;
}

const dans = (chemin, corps, methode = 'POST') => webdriver(methode, `/session/${session}${chemin}`, corps);
const executer = (script) => dans('/execute/sync', { script, args: [] });
const adresse = () => dans('/url', undefined, 'GET');

async function attendre(condition, message) {
  const fin = Date.now() + 15000;
  for (;;) {
    const valeur = await condition().catch(() => undefined);
    if (valeur) return valeur;
    if (Date.now() > fin) throw new Error(`still waiting: ${message}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function capture(nom) {
  writeFileSync(path.join(artefacts, nom), Buffer.from(await dans('/screenshot', undefined, 'GET'), 'base64'));
}

before(async () => {
  assert.ok(MINIBROWSER, 'WebKitGTK\u2019s MiniBrowser is installed (package webkit2gtk-driver)');
  locale = await origineLocale('http://localhost:9');
  const port = await portLibre();
  adressePilote = `http://127.0.0.1:${port}`;
  pilote = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
  await attendre(() => fetch(`${adressePilote}/status`).then((r) => r.ok), 'WebKitWebDriver answers');
  const nouvelle = await webdriver('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } },
  });
  session = nouvelle.sessionId;
  await dans('/window/rect', { width: 1280, height: 860 });
});

after(async () => {
  if (session) await dans('', undefined, 'DELETE').catch(() => {});
  pilote?.kill();
  locale?.arreter();
});

test('first launch in WebKitGTK: welcome page, Continue, then the failure state', async () => {
  await dans('/url', { url: `${locale.origine}/index.html` });
  await attendre(async () => (await adresse()) === `${locale.origine}/accueil.html`, 'the welcome page');
  await executer('return document.fonts.ready.then(() => Promise.all(document.getAnimations().map((a) => a.finished)))');

  // MiniBrowser runs in the C locale here, so the engine reports en-US.
  const page = await executer(`return {
    langue: document.documentElement.lang,
    titre: document.querySelector('h1').innerText.split('\\n'),
    raccourcis: document.getElementById('raccourcis').textContent,
    version: document.getElementById('version').textContent,
    bouton: document.querySelector('#continuer span').textContent,
    fleche: document.querySelectorAll('#continuer svg path').length,
    focus: document.activeElement.id,
    polices: [...new Set([...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replaceAll('"', '')))].sort(),
    photos: ['.ciel', '.mont'].map((c) => getComputedStyle(document.querySelector(c)).backgroundImage.includes('.webp')),
    logo: document.querySelector('img.logo').naturalWidth > 0,
  }`);
  assert.deepEqual(page, {
    langue: 'en',
    titre: ['Welcome to', 'Taluvex.'],
    raccourcis: 'Ctrl R reloads the page \u00b7 Ctrl + and Ctrl \u2212 change the text size.',
    version: 'Internet required',
    bouton: 'Continue',
    fleche: 1,
    focus: 'continuer',
    polices: ['DM Mono', 'Figtree', 'Inter Tight'],
    photos: [true, true],
    logo: true,
  });
  await capture('webkitgtk-accueil-en-1280x860.png');

  const bouton = await dans('/element', { using: 'css selector', value: '#continuer' });
  await dans(`/element/${bouton[ELEMENT]}/click`, {});
  const depart = `${locale.origine}/index.html?vers=${encodeURIComponent(`${SITE_PAR_DEFAUT}/en/connexion`)}`;
  await attendre(async () => (await adresse()) === depart, 'the start page with vers');
  const echec = await attendre(() => executer(`
    const bouton = document.getElementById('reessayer');
    return bouton.hidden ? null : {
      classe: document.body.className,
      etat: document.getElementById('etat').textContent,
      detail: document.getElementById('detail').textContent,
      bouton: bouton.textContent,
      focus: document.activeElement.id,
      drapeau: localStorage.getItem('taluvex-accueil-vu'),
    };`), 'the failure state');
  assert.deepEqual(echec, {
    classe: '',
    etat: 'No Internet connection',
    detail: 'Taluvex needs the Internet to show the site. Check your connection, then try again.',
    bouton: 'Try again',
    focus: 'reessayer',
    drapeau: '1',
  });
  await capture('webkitgtk-depart-echec-en-1280x860.png');

  // The flag is set: a plain start no longer shows the welcome page.
  await dans('/url', { url: `${locale.origine}/index.html` });
  await attendre(() => executer("return document.getElementById('reessayer').hidden === false"), 'the failure state again');
  assert.equal(await adresse(), `${locale.origine}/index.html`);
});
