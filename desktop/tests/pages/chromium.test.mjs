// The start page and the welcome page in Chromium, served by the application's own answer
// function (same bytes, headers and policy), against a small site on the loopback.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import {
  ESPACEMENT_DE_L_ACCUEIL, artefacts, focusVisible, mesurerAccueil, mouvements, origineLocale, verifierAjustementAccueil,
  playwright, scriptAxe, scriptDuPont, siteDeTest, verifierAccessibilite, version,
} from './harness.mjs';

const { chromium } = playwright();
const CLE_ACCUEIL_VU = 'taluvex-accueil-vu';
const SITE_PAR_DEFAUT = 'https://taluvex.com';

const TEXTES = {
  fr: {
    attente: 'Ouverture de Taluvex\u2026',
    echec: 'Pas de connexion \u00e0 Internet',
    arret: 'Taluvex n\u2019a pas pu afficher la page',
    detail: 'Taluvex a besoin d\u2019Internet pour afficher le site. V\u00e9rifiez votre connexion, puis r\u00e9essayez.',
    bouton: 'R\u00e9essayer',
  },
  en: {
    attente: 'Opening Taluvex\u2026',
    echec: 'No Internet connection',
    arret: 'Taluvex could not show the page',
    detail: 'Taluvex needs the Internet to show the site. Check your connection, then try again.',
    bouton: 'Try again',
  },
};

let navigateur;
let site;
let locale;

before(async () => {
  site = await siteDeTest();
  locale = await origineLocale(site.origine);
  navigateur = await chromium.launch({
    executablePath: process.env.TALUVEX_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await navigateur?.close();
  locale?.arreter();
  site?.arreter();
});

// A fresh profile showing one local page. Every request is logged, and the policy's
// violations are collected in the page.
async function ouvrir({
  requete = '', langue = 'fr-FR', langueDuNavigateur, plateforme, pont = true, siteDuPont,
  accueilVu = false, stockage = 'normal', largeur = 1280, hauteur = 860, horloge = false,
  mouvementReduit = false, origine = locale.origine, page: pageDeDepart = '/index.html', avant, preparer,
} = {}) {
  const contexte = await navigateur.newContext({
    locale: langue,
    viewport: { width: largeur, height: hauteur },
    reducedMotion: mouvementReduit ? 'reduce' : 'no-preference',
    storageState: accueilVu
      ? { cookies: [], origins: [{ origin: origine, localStorage: [{ name: CLE_ACCUEIL_VU, value: '1' }] }] }
      : undefined,
  });
  if (pont) await contexte.addInitScript(scriptDuPont(siteDuPont ?? site.origine));
  if (langueDuNavigateur !== undefined) {
    await contexte.addInitScript(`Object.defineProperty(Navigator.prototype, 'language', { get: () => ${JSON.stringify(langueDuNavigateur)} });`);
  }
  if (plateforme !== undefined) {
    await contexte.addInitScript(`Object.defineProperty(Navigator.prototype, 'platform', { get: () => ${JSON.stringify(plateforme)} });`);
  }
  const surOrigineLocale = `location.origin === ${JSON.stringify(origine)}`;
  if (stockage === 'lecture-refusee') {
    await contexte.addInitScript(`if (${surOrigineLocale}) Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('refusé', 'SecurityError'); } });`);
  } else if (stockage === 'ecriture-refusee') {
    await contexte.addInitScript(`if (${surOrigineLocale}) Storage.prototype.setItem = function () { throw new DOMException('plein', 'QuotaExceededError'); };`);
  }
  await contexte.addInitScript(`window.addEventListener('securitypolicyviolation', (e) => { (window.violations ??= []).push(e.violatedDirective + ' ' + e.blockedURI); });`);

  // Routes must be in place before the first page loads, or the probe may beat them.
  if (preparer) await preparer(contexte);
  const journal = [];
  contexte.on('request', (r) => journal.push({ url: r.url(), navigation: r.isNavigationRequest() }));
  const page = await contexte.newPage();
  page.setDefaultTimeout(15000);
  const navigations = [];
  page.on('framenavigated', (cadre) => { if (cadre === page.mainFrame()) navigations.push(cadre.url()); });
  if (horloge) {
    // Paused, so that only runFor moves the page's timers. The installed clock runs until it is
    // paused, and a busy machine can take a while between the two calls: it pauses a minute
    // later, before any page (or timer) exists.
    const debut = new Date('2026-01-01T00:00:00Z');
    await page.clock.install({ time: debut });
    await page.clock.pauseAt(new Date(debut.getTime() + 60000));
  }
  if (avant) await page.goto(avant);
  const reponses = new Map();
  page.on('response', (r) => reponses.set(r.url(), r));
  await page.goto(origine + pageDeDepart + requete, { waitUntil: 'commit' });
  return { contexte, page, journal, navigations, reponses };
}

// Up to the first navigation away from the local pages, nothing but the probe may leave the
// local origin. Returns the number of probes seen.
function sondesHorsOrigine(journal, siteSonde = site.origine) {
  let sondes = 0;
  for (const { url, navigation } of journal) {
    if (url === 'about:blank' || new URL(url).origin === locale.origine) continue;
    if (navigation) break;
    assert.equal(url, `${siteSonde}/icon.svg`, 'the only request leaving the local origin is the probe');
    sondes += 1;
  }
  return sondes;
}

const texte = (page, selecteur) => page.locator(selecteur).evaluate((e) => e.textContent);
const violations = (page) => page.evaluate(() => window.violations ?? []);
const attendreFinDesAnimations = (page) =>
  page.evaluate(() => document.fonts.ready.then(() => Promise.all(document.getAnimations().map((a) => a.finished))));

// axe in a script world of its own in the page's frame: the page's policy and scripts are left as they are.
async function auditer(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { frameTree } = await cdp.send('Page.getFrameTree');
    const { executionContextId } = await cdp.send('Page.createIsolatedWorld', { frameId: frameTree.frame.id, worldName: 'audit' });
    const { result, exceptionDetails } = await cdp.send('Runtime.evaluate', {
      expression: scriptAxe(), contextId: executionContextId, awaitPromise: true, returnByValue: true,
    });
    if (exceptionDetails) throw new Error(`axe: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    return result.value;
  } finally {
    await cdp.detach();
  }
}

async function etatDeDepart(page) {
  return page.evaluate(() => ({
    classe: document.body.className,
    etat: document.getElementById('etat').textContent,
    detail: document.getElementById('detail').hidden ? null : document.getElementById('detail').textContent,
    bouton: document.getElementById('reessayer').hidden ? null : document.getElementById('reessayer').textContent,
    focus: document.activeElement?.id ?? null,
    langue: document.documentElement.lang,
  }));
}

async function attendre(condition, message) {
  const fin = Date.now() + 10000;
  while (!(await condition())) {
    if (Date.now() > fin) throw new Error(`still waiting: ${message}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

describe('start page', () => {
  test('first launch without vers, or with an empty one: the welcome page at once, no probe', async () => {
    for (const requete of ['', '?vers=']) {
      const sondesAvant = site.sondes();
      const { contexte, page, journal } = await ouvrir({ requete, avant: `${site.origine}/avant` });
      await page.waitForURL(`${locale.origine}/accueil.html`);
      await page.waitForLoadState('load');
      assert.equal(journal.filter(({ url }) => !url.startsWith(locale.origine) && url !== `${site.origine}/favicon.ico`).map(({ url }) => url).join(' '),
        `${site.origine}/avant`, 'nothing but the local origin after the start');
      await page.goBack();
      assert.equal(page.url(), `${site.origine}/avant`, 'the start page left no history entry');
      assert.equal(site.sondes(), sondesAvant);
      assert.deepEqual(await violations(page), []);
      await contexte.close();
    }
  });

  test('first launch with vers: the welcome page is skipped and the page opens after the probe', async () => {
    const destination = `${site.origine}/tableau?periode=1%20an#or`;
    const { contexte, page, journal } = await ouvrir({ requete: `?vers=${encodeURIComponent(destination)}` });
    await page.waitForURL(destination);
    assert.equal(sondesHorsOrigine(journal), 1);
    await contexte.close();
  });

  test('vers decides the destination by the same-site rule; anything else opens the root', async () => {
    const port = site.port;
    const racine = `${site.origine}/`;
    const cas = [
      [undefined, racine],
      ['', racine],
      [`${site.origine}/marche/or?devise=EUR&x=a%2Fb#graphique`, `${site.origine}/marche/or?devise=EUR&x=a%2Fb#graphique`],
      [`http://LOCALHOST:${port}/./a/../compte`, `${site.origine}/compte`],
      [`http://www.localhost:${port}/compte`, `http://www.localhost:${port}/compte`],
      [`http://www.www.localhost:${port}/compte`, racine],
      [`http://127.0.0.1:${port}/compte`, racine],
      [`https://localhost:${port}/compte`, racine],
      [`http://localhost:${port + 1}/compte`, racine],
      ['/fr/connexion', racine],
      ['pas une adresse', racine],
    ];
    for (const [vers, attendue] of cas) {
      const { contexte, page, journal } = await ouvrir({
        accueilVu: true, requete: vers === undefined ? '' : `?vers=${encodeURIComponent(vers)}`,
      });
      await page.waitForURL(attendue);
      const derniere = site.requetes.filter((r) => r.chemin !== '/favicon.ico').at(-1);
      assert.equal(`http://${derniere.hote}${derniere.chemin}`, attendue.replace(/#.*/, ''), `vers ${vers}`);
      assert.equal(sondesHorsOrigine(journal), 1, `vers ${vers}`);
      await contexte.close();
    }
  });

  test('the probe counts as answered whatever its status', async () => {
    for (const statut of [404, 500]) {
      site.sonde = statut;
      const { contexte, page } = await ouvrir({ accueilVu: true, requete: `?vers=${encodeURIComponent(`${site.origine}/ok`)}` });
      await page.waitForURL(`${site.origine}/ok`);
      await contexte.close();
    }
    site.sonde = 200;
  });

  test('storage that throws on read: the welcome page is never shown', async () => {
    const { contexte, page } = await ouvrir({ stockage: 'lecture-refusee' });
    await page.waitForURL(`${site.origine}/`);
    await contexte.close();
  });

  test('no answer within 10 s: the failure state; "online" retries only in that state', async () => {
    site.sonde = 'jamais';
    const sondesAvant = site.sondes();
    const { contexte, page, journal } = await ouvrir({ accueilVu: true, horloge: true });
    try {
      await attendre(async () => site.sondes() === sondesAvant + 1, 'the probe reaches the site');
      const attente = { classe: 'attente', etat: TEXTES.fr.attente, detail: null, bouton: null, focus: null, langue: 'fr' };
      assert.deepEqual({ ...(await etatDeDepart(page)), focus: null }, attente);
      await page.screenshot({ path: path.join(artefacts, 'depart-attente-fr-1280x860.png') });

      await page.clock.runFor(9900);
      await page.evaluate(() => window.dispatchEvent(new Event('online')));
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(site.sondes(), sondesAvant + 1, '"online" during an attempt starts nothing');
      assert.equal((await etatDeDepart(page)).classe, 'attente', 'still attempting at 9.9 s');

      await page.clock.runFor(200);
      await attendre(async () => (await etatDeDepart(page)).classe === '', 'the failure state');
      assert.deepEqual(await etatDeDepart(page), {
        classe: '', etat: TEXTES.fr.echec, detail: TEXTES.fr.detail, bouton: TEXTES.fr.bouton, focus: 'reessayer', langue: 'fr',
      });

      site.sonde = 200;
      await page.evaluate(() => window.dispatchEvent(new Event('online')));
      await page.waitForURL(`${site.origine}/`);
      assert.equal(site.sondes(), sondesAvant + 2);
      assert.equal(sondesHorsOrigine(journal), 2);
    } finally {
      site.sonde = 200;
      await contexte.close();
    }
  });

  test('failed connection in French and English, then the button starts a new attempt', async () => {
    for (const [langue, cle] of [['fr-FR', 'fr'], ['en-US', 'en']]) {
      for (const largeur of [1280, 800]) {
        const refuser = (contexteARouter) =>
          contexteARouter.route(`${site.origine}/icon.svg`, (route) => route.abort('connectionrefused'));
        const { contexte, page } = await ouvrir({ accueilVu: true, langue, largeur, preparer: refuser });
        await page.waitForFunction(() => document.getElementById('reessayer').hidden === false);
        assert.deepEqual(await etatDeDepart(page), {
          classe: '', etat: TEXTES[cle].echec, detail: TEXTES[cle].detail, bouton: TEXTES[cle].bouton, focus: 'reessayer', langue: cle,
        });
        await page.screenshot({ path: path.join(artefacts, `depart-echec-${cle}-${largeur}x860.png`) });
        if (largeur === 800) {
          await contexte.unroute(`${site.origine}/icon.svg`);
          await page.click('#reessayer');
          await page.waitForURL(`${site.origine}/`);
        }
        await contexte.close();
      }
    }
  });

  test('after repeated engine ends (arret=1): no attempt, its own failed state; only the button retries', async () => {
    const page = `${site.origine}/plante?x=1#y`;
    // On a first launch too (no welcome flag): an engine end is never one.
    const cas = [
      { langue: 'fr-FR', cle: 'fr', requete: `?vers=${encodeURIComponent(page)}&arret=1`, destination: page },
      { langue: 'en-US', cle: 'en', requete: '?arret=1', destination: `${site.origine}/` },
    ];
    for (const { langue, cle, requete, destination } of cas) {
      const sondesAvant = site.sondes();
      const { contexte, page: onglet, journal } = await ouvrir({ langue, requete });
      try {
        await onglet.waitForFunction(() => document.getElementById('reessayer').hidden === false);
        const attendu = { classe: '', etat: TEXTES[cle].arret, detail: null, bouton: TEXTES[cle].bouton, focus: 'reessayer', langue: cle };
        assert.deepEqual(await etatDeDepart(onglet), attendu);
        await onglet.screenshot({ path: path.join(artefacts, `depart-arret-${cle}-1280x860.png`) });

        // The network was never the fault: "online" starts nothing here.
        await onglet.evaluate(() => window.dispatchEvent(new Event('online')));
        await new Promise((r) => setTimeout(r, 500));
        assert.deepEqual(await etatDeDepart(onglet), attendu);
        assert.equal(onglet.url(), `${locale.origine}/index.html${requete}`);
        assert.equal(site.sondes(), sondesAvant, 'no probe before the user asks');
        assert.equal(sondesHorsOrigine(journal), 0);

        if (cle === 'fr') {
          // Return reaches the focused button, which makes a normal attempt.
          await onglet.keyboard.press('Enter');
        } else {
          // A retry that fails is an ordinary failure, and "online" retries from there.
          await contexte.route(`${site.origine}/icon.svg`, (route) => route.abort('connectionrefused'));
          await onglet.click('#reessayer');
          await attendre(async () => (await etatDeDepart(onglet)).etat === TEXTES.en.echec, 'the connection failure');
          assert.deepEqual(await etatDeDepart(onglet), {
            classe: '', etat: TEXTES.en.echec, detail: TEXTES.en.detail, bouton: TEXTES.en.bouton, focus: 'reessayer', langue: 'en',
          });
          await contexte.unroute(`${site.origine}/icon.svg`);
          await onglet.evaluate(() => window.dispatchEvent(new Event('online')));
        }
        await onglet.waitForURL(destination);
        assert.equal(site.sondes(), sondesAvant + 1);
        assert.deepEqual(await violations(onglet), []);
      } finally {
        await contexte.close();
      }
    }
  });

  test('a probe refused by the page policy is a failed attempt', async () => {
    const autre = await origineLocale('http://localhost:9');
    try {
      const sondesAvant = site.sondes();
      const { contexte, page } = await ouvrir({ accueilVu: true, origine: autre.origine });
      await page.waitForFunction(() => document.getElementById('reessayer').hidden === false);
      assert.equal((await etatDeDepart(page)).etat, TEXTES.fr.echec);
      assert.equal(site.sondes(), sondesAvant);
      assert.deepEqual(await violations(page), [`connect-src ${site.origine}/icon.svg`]);
      await contexte.close();
    } finally {
      autre.arreter();
    }
  });

  test('Back never returns to the start page', async () => {
    const { contexte, page } = await ouvrir({
      accueilVu: true, avant: `${site.origine}/avant`, requete: `?vers=${encodeURIComponent(`${site.origine}/apres`)}`,
    });
    await page.waitForURL(`${site.origine}/apres`);
    await page.goBack();
    assert.equal(page.url(), `${site.origine}/avant`);
    await contexte.close();
  });

  test('language: fr-CA, FR and empty are French; en-US and de are English', async () => {
    site.sonde = 'jamais';
    try {
      for (const [langueDuNavigateur, cle] of [['fr-CA', 'fr'], ['FR', 'fr'], ['', 'fr'], ['en-US', 'en'], ['de', 'en']]) {
        const { contexte, page } = await ouvrir({ accueilVu: true, langueDuNavigateur });
        await page.waitForFunction(() => document.getElementById('etat').textContent !== '');
        const etat = await etatDeDepart(page);
        assert.deepEqual([etat.langue, etat.etat], [cle, TEXTES[cle].attente], `language "${langueDuNavigateur}"`);
        await contexte.close();
      }
    } finally {
      site.sonde = 200;
    }
  });

  test('the start page is served with its policy and obeys it', async () => {
    const { contexte, page, reponses } = await ouvrir({ accueilVu: true });
    await page.waitForURL(`${site.origine}/`);
    const html = reponses.get(`${locale.origine}/index.html`);
    const politique = html.headers()['content-security-policy'];
    assert.match(politique, new RegExp(`^default-src 'self'; connect-src 'self' ${site.origine}; img-src 'self'; style-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}=' 'sha256-[A-Za-z0-9+/]{43}='$`));
    assert.equal(html.headers()['access-control-allow-origin'], 'taluvex-app://local');
    for (const fichier of ['depart.js', 'depart.css', 'symbole.svg']) {
      const reponse = reponses.get(`${locale.origine}/${fichier}`);
      assert.equal(reponse?.status(), 200, fichier);
      assert.equal(reponse.headers()['content-security-policy'], undefined, fichier);
    }
    await contexte.close();
  });
});

describe('welcome page', () => {
  async function accueil(options) {
    const ouvert = await ouvrir({ ...options, page: '/accueil.html' });
    await ouvert.page.waitForLoadState('load');
    await attendreFinDesAnimations(ouvert.page);
    return ouvert;
  }

  const lignesDuTitre = (page) => page.locator('h1').evaluate((h) => h.innerText.split('\n'));
  const touches = (page) => page.locator('#raccourcis kbd').evaluateAll((k) => k.map((e) => e.textContent));

  test('French on another system: the page texts, Ctrl shortcuts, version line, focus', async () => {
    for (const largeur of [1280, 800]) {
      const { contexte, page, journal, reponses } = await accueil({ largeur, plateforme: 'Linux x86_64' });
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'fr');
      assert.deepEqual(await lignesDuTitre(page), ['Bienvenue dans', 'Taluvex.']);
      assert.equal(await texte(page, '.surtitre'), 'Premier lancement');
      assert.equal(await texte(page, 'li:nth-child(2) span'),
        'Google s\u2019ouvre dans votre navigateur habituel, puis vous ram\u00e8ne ici, connect\u00e9. Un lien re\u00e7u par e-mail\u00a0? Copiez-le, puis menu Compte\u00a0\u2192 \u00ab\u00a0Coller mon lien de connexion\u00a0\u00bb.');
      assert.equal(await texte(page, '#raccourcis'), 'Ctrl R recharge la page \u00b7 Ctrl + et Ctrl \u2212 changent la taille du texte.');
      assert.deepEqual(await touches(page), ['Ctrl R', 'Ctrl +', 'Ctrl \u2212']);
      assert.equal(await texte(page, '#continuer span'), 'Continuer');
      assert.equal(await texte(page, '#version'), `Version ${version} \u00b7 Internet n\u00e9cessaire`);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'continuer');

      // Every asset came from the local origin with its type, and the page broke no rule of its policy.
      assert.equal(sondesHorsOrigine(journal), 0);
      assert.deepEqual(await violations(page), []);
      const types = {
        'accueil.html': 'text/html', 'accueil/accueil.css': 'text/css', 'accueil/accueil.js': 'text/javascript',
        'accueil/logo.svg': 'image/svg+xml', 'accueil/ciel.webp': 'image/webp', 'accueil/montagne.webp': 'image/webp',
        'accueil/inter-tight.woff2': 'application/font-woff', 'accueil/figtree.woff2': 'application/font-woff',
        'accueil/dm-mono.woff2': 'application/font-woff',
      };
      for (const [fichier, type] of Object.entries(types)) {
        const reponse = reponses.get(`${locale.origine}/${fichier}`);
        assert.equal(reponse?.status(), 200, fichier);
        assert.equal(reponse.headers()['content-type'], type, fichier);
        assert.equal('content-security-policy' in reponse.headers(), fichier === 'accueil.html', fichier);
      }
      const polices = await page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replaceAll('"', '')));
      assert.deepEqual([...new Set(polices)].sort(), ['DM Mono', 'Figtree', 'Inter Tight']);
      assert.ok(await page.locator('img.logo').evaluate((i) => i.complete && i.naturalWidth > 0), 'the wordmark shows');

      const photo = await page.locator('.photo').evaluate((e) => ({ gauche: e.getBoundingClientRect().left, opacite: getComputedStyle(e).opacity }));
      assert.deepEqual(photo, largeur === 800 ? { gauche: 0, opacite: '0.35' } : { gauche: 384, opacite: '1' });
      await page.screenshot({ path: path.join(artefacts, `accueil-fr-${largeur}x860.png`) });
      await contexte.close();
    }
  });

  test('English on a Mac: every text replaced, the arrow kept, ⌘ shortcuts', async () => {
    for (const largeur of [1280, 800]) {
      const { contexte, page } = await accueil({ langue: 'en-US', largeur, plateforme: 'MacIntel' });
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
      assert.deepEqual(await lignesDuTitre(page), ['Welcome to', 'Taluvex.']);
      const remplaces = await page.locator('[data-en]').evaluateAll((l) => l.filter((e) => e.textContent !== e.dataset.en).length);
      assert.equal(remplaces, 0);
      assert.equal(await texte(page, 'li:nth-child(2) span'),
        'Google opens in your usual browser, then brings you back here, signed in. Got a link by email? Copy it, then Account menu \u2192 \u201cPaste My Sign-in Link\u201d.');
      assert.equal(await page.locator('#continuer svg path').count(), 1, 'the button keeps its arrow');
      assert.equal(await texte(page, '#raccourcis'), '\u2318 R reloads the page \u00b7 \u2318 + and \u2318 \u2212 change the text size.');
      assert.deepEqual(await touches(page), ['\u2318 R', '\u2318 +', '\u2318 \u2212']);
      assert.equal(await texte(page, '#version'), `Version ${version} \u00b7 Internet required`);
      await page.screenshot({ path: path.join(artefacts, `accueil-en-${largeur}x860.png`) });
      await contexte.close();
    }
  });

  test('the whole page fits the default 1280x860 window in both languages; taller windows keep their spacing', async () => {
    for (const langue of ['fr-FR', 'en-US']) {
      // 961 is the shortest window that keeps the designed spacing.
      const mesures = {};
      for (const hauteur of [860, 961, 1100]) {
        const { contexte, page } = await accueil({ langue, hauteur });
        mesures[hauteur] = await page.evaluate(mesurerAccueil, ESPACEMENT_DE_L_ACCUEIL);
        await contexte.close();
      }
      verifierAjustementAccueil(mesures, langue);
    }
  });

  test('Continue writes the flag and leads through the start page to the sign-in page', async () => {
    for (const [langue, cle, touche] of [['fr-FR', 'fr', null], ['en-GB', 'en', 'Enter']]) {
      const connexion = `${site.origine}/${cle}/connexion`;
      const { contexte, page, navigations } = await accueil({ langue, avant: `${site.origine}/avant` });
      if (touche) await page.keyboard.press(touche);
      else await page.click('#continuer');
      await page.waitForURL(connexion);
      assert.ok(navigations.includes(`${locale.origine}/index.html?vers=${encodeURIComponent(connexion)}`), navigations.join(' '));
      await page.goBack();
      assert.equal(page.url(), `${site.origine}/avant`, 'Back skips the welcome and start pages');
      await page.goto(`${locale.origine}/symbole.svg`);
      assert.equal(await page.evaluate((c) => localStorage.getItem(c), CLE_ACCUEIL_VU), '1');
      await contexte.close();
    }
  });

  test('without the bridge: no version, and Continue uses the release site address', async () => {
    const { contexte, page, journal } = await accueil({ pont: false });
    assert.equal(await texte(page, '#version'), 'Internet n\u00e9cessaire');
    await page.click('#continuer');
    const depart = `${locale.origine}/index.html?vers=${encodeURIComponent(`${SITE_PAR_DEFAUT}/fr/connexion`)}`;
    await page.waitForURL(depart);
    // The release site is not in this policy: its probe is refused before leaving the machine.
    await page.waitForFunction(() => document.getElementById('reessayer').hidden === false);
    assert.equal(sondesHorsOrigine(journal), 0);
    assert.deepEqual(await violations(page), [`connect-src ${SITE_PAR_DEFAUT}/icon.svg`]);
    await contexte.close();
  });

  test('storage refusing the write: Continue still leads on, and the welcome shows again', async () => {
    const { contexte, page } = await accueil({ stockage: 'ecriture-refusee' });
    await page.click('#continuer');
    await page.waitForURL(`${site.origine}/fr/connexion`);
    await page.goto(`${locale.origine}/index.html`, { waitUntil: 'commit' });
    await page.waitForURL(`${locale.origine}/accueil.html`);
    await contexte.close();
  });

  test('the entrance animates the children of main in turn, and not at all under reduced motion', async () => {
    const { contexte, page } = await ouvrir({ page: '/accueil.html' });
    await page.waitForLoadState('load');
    assert.ok((await page.evaluate(mouvements)).includes('button#continuer transition transform, background-color 0.18s, 0.18s'),
      'the check sees what moves');
    const animations = await page.evaluate(() => [...document.querySelector('main').children].map((e) => {
      const style = getComputedStyle(e);
      return `${style.animationName} ${style.animationDelay}`;
    }));
    assert.deepEqual(animations, ['entree 0s', 'entree 0.05s', 'entree 0.1s', 'entree 0.15s', 'entree 0.2s', 'entree 0.25s', 'entree 0.3s']);
    await contexte.close();

    const reduit = await ouvrir({ page: '/accueil.html', mouvementReduit: true });
    await reduit.page.waitForLoadState('load');
    assert.equal(await reduit.page.evaluate(() => document.getAnimations().length), 0);
    assert.deepEqual(await reduit.page.evaluate(() => [...document.querySelector('main').children].map((e) => getComputedStyle(e).opacity)),
      ['1', '1', '1', '1', '1', '1', '1']);
    assert.deepEqual(await reduit.page.evaluate(mouvements), []);
    await reduit.contexte.close();
  });
});

describe('accessibility', () => {
  const refuser = (contexte) => contexte.route(`${site.origine}/icon.svg`, (route) => route.abort('connectionrefused'));
  const echoue = (page) => page.waitForFunction(() => document.getElementById('reessayer').hidden === false);

  // Each page in the state it is read in: the start page attempting (its probe never answered,
  // its clock paused) and failed, the welcome page once its entrance is over.
  const ETATS = {
    'start page attempting': async (options) => {
      site.sonde = 'jamais';
      const ouvert = await ouvrir({ ...options, accueilVu: true, horloge: true });
      await ouvert.page.waitForFunction(() => document.body.className === 'attente' && document.getElementById('etat').textContent !== '');
      return ouvert;
    },
    'start page offline': async (options) => {
      const ouvert = await ouvrir({ ...options, accueilVu: true, preparer: refuser });
      await echoue(ouvert.page);
      return ouvert;
    },
    'welcome page': async (options) => {
      const ouvert = await ouvrir({ ...options, page: '/accueil.html' });
      await ouvert.page.waitForLoadState('load');
      await attendreFinDesAnimations(ouvert.page);
      return ouvert;
    },
  };

  test('no WCAG 2.1 A/AA violation on the start page (attempting, offline) and the welcome page, in French and English', async () => {
    try {
      for (const langue of ['fr-FR', 'en-US']) {
        for (const [nom, etat] of Object.entries(ETATS)) {
          const { contexte, page } = await etat({ langue });
          try {
            verifierAccessibilite(await auditer(page), `Chromium ${langue} ${nom}`);
            assert.deepEqual(await violations(page), [], 'the policy was kept');
            if (nom === 'start page attempting') assert.equal((await etatDeDepart(page)).classe, 'attente', 'read while attempting');
          } finally {
            site.sonde = 200;
            await contexte.close();
          }
        }
      }
    } finally {
      site.sonde = 200;
    }
  });

  test('keyboard alone: Tab reaches Continue and Try again, focus shows, Return and Space press them', async () => {
    const CONTOURS = { continuer: 'solid 2px rgb(135, 108, 46) 3px', reessayer: 'solid 2px rgb(255, 255, 255) 3px' };
    for (const [langue, cle, touche] of [['fr-FR', 'fr', 'Space'], ['en-US', 'en', 'Enter']]) {
      // Welcome page: focused at once, and reached again with Tab; the key continues.
      const accueil = await ETATS['welcome page']({ langue });
      assert.deepEqual(await accueil.page.evaluate(focusVisible), { id: 'continuer', visible: true, contour: CONTOURS.continuer });
      // A click on the page away from the button takes the focus; Tab brings it back.
      await accueil.page.mouse.click(5, 5);
      assert.equal(await accueil.page.evaluate(() => document.activeElement.localName), 'body');
      await accueil.page.keyboard.press('Tab');
      assert.deepEqual(await accueil.page.evaluate(focusVisible), { id: 'continuer', visible: true, contour: CONTOURS.continuer }, langue);
      await accueil.page.screenshot({ path: path.join(artefacts, `accueil-focus-${cle}.png`) });
      await accueil.page.keyboard.press(touche);
      await accueil.page.waitForURL(`${site.origine}/${cle}/connexion`);
      await accueil.contexte.close();

      // Offline start page: the same, and the key starts a new attempt, which opens the site.
      const depart = await ETATS['start page offline']({ langue });
      assert.deepEqual(await depart.page.evaluate(focusVisible), { id: 'reessayer', visible: true, contour: CONTOURS.reessayer });
      await depart.page.mouse.click(5, 5);
      assert.equal(await depart.page.evaluate(() => document.activeElement.localName), 'body');
      await depart.page.keyboard.press('Tab');
      assert.deepEqual(await depart.page.evaluate(focusVisible), { id: 'reessayer', visible: true, contour: CONTOURS.reessayer }, langue);
      await depart.page.screenshot({ path: path.join(artefacts, `depart-focus-${cle}.png`) });
      await depart.contexte.unroute(`${site.origine}/icon.svg`);
      await depart.page.keyboard.press(touche === 'Space' ? 'Enter' : 'Space');
      await depart.page.waitForURL(`${site.origine}/`);
      await depart.contexte.close();
    }
  });

  test('reduced motion: nothing animates or transitions on the start page and the welcome page', async () => {
    try {
      for (const [nom, etat] of Object.entries(ETATS)) {
        const { contexte, page } = await etat({ mouvementReduit: true });
        try {
          assert.deepEqual(await page.evaluate(mouvements), [], nom);
        } finally {
          site.sonde = 200;
          await contexte.close();
        }
      }
    } finally {
      site.sonde = 200;
    }
  });
});
