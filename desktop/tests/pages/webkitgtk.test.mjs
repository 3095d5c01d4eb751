// The local pages in WebKitGTK itself (its WebDriver and bundled MiniBrowser, under a virtual
// display): a first launch with the welcome page, its texts and fonts, Continue, and the start
// page's failure state; the welcome page's fit in the default window; the start page's font.
// The automation session has a fresh, empty profile and no bridge object, so the pages use the
// release site address, which the policy served here does not list: the probe is refused by the
// engine before anything leaves the machine.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import {
  ESPACEMENT_DE_L_ACCUEIL, artefacts, focusVisible, mesurerAccueil, mouvements, origineLocale, scriptAxe,
  verifierAccessibilite, verifierAjustementAccueil,
} from './harness.mjs';

const MINIBROWSER = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/libexec/webkit2gtk-4.1/MiniBrowser']
  .find((chemin) => existsSync(chemin));
const SITE_PAR_DEFAUT = 'https://taluvex.com';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

let locale;
let principale;
let dossierDesBureaux;

async function portLibre() {
  const serveur = net.createServer();
  await new Promise((resolve) => serveur.listen(0, '127.0.0.1', resolve));
  const { port } = serveur.address();
  await new Promise((resolve) => serveur.close(resolve));
  return port;
}

async function attendre(condition, message) {
  const fin = Date.now() + 15000;
  for (;;) {
    const valeur = await condition().catch(() => undefined);
    if (valeur) return valeur;
    if (Date.now() > fin) throw new Error(`still waiting: ${message}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A MiniBrowser of its own, started by a WebDriver that runs with `environnement`: the engine
// takes its language from the locale, its system-ui font from fontconfig and the wish for reduced
// motion from GTK's settings. `capacites` adds to the session's capabilities.
async function ouvrirSession(environnement = {}, capacites = {}) {
  const port = await portLibre();
  const adressePilote = `http://127.0.0.1:${port}`;
  const pilote = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore', env: { ...process.env, ...environnement } });
  const webdriver = async (methode, chemin, corps) => {
    const reponse = await fetch(adressePilote + chemin, {
      method: methode,
      headers: { 'Content-Type': 'application/json' },
      body: corps === undefined ? undefined : JSON.stringify(corps),
    });
    const json = await reponse.json();
    if (!reponse.ok) throw new Error(`${methode} ${chemin}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  let session;
  const fermer = async () => {
    if (session) await webdriver('DELETE', `/session/${session}`).catch(() => {});
    pilote.kill();
  };
  try {
    await attendre(() => fetch(`${adressePilote}/status`).then((r) => r.ok), 'WebKitWebDriver answers');
    const nouvelle = await webdriver('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] }, ...capacites } },
    });
    session = nouvelle.sessionId;
  } catch (erreur) {
    await fermer();
    throw erreur;
  }
  const dans = (chemin, corps, methode = 'POST') => webdriver(methode, `/session/${session}${chemin}`, corps);
  const executer = (script, args = []) => dans('/execute/sync', { script, args });
  return {
    dans,
    executer,
    fermer,
    adresse: () => dans('/url', undefined, 'GET'),
    aller: (url) => dans('/url', { url }),
    // One key pressed and released, as the keyboard sends it to the focused element.
    // A click at this point of the page.
    cliquer: (x, y) => dans('/actions', {
      actions: [{
        type: 'pointer', id: 'souris', parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', x, y, origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
      }],
    }),
    touche: (valeur) => dans('/actions', {
      actions: [{ type: 'key', id: 'clavier', actions: [{ type: 'keyDown', value: valeur }, { type: 'keyUp', value: valeur }] }],
    }),
    // The window sized so that the page itself, below MiniBrowser's toolbar, is largeur x hauteur.
    async page(largeur, hauteur) {
      await dans('/window/rect', { width: largeur, height: hauteur });
      const [l, h] = await executer('return [innerWidth, innerHeight]');
      await dans('/window/rect', { width: 2 * largeur - l, height: 2 * hauteur - h });
      await attendre(async () => `${await executer('return [innerWidth, innerHeight]')}` === `${largeur},${hauteur}`,
        `a page of ${largeur}x${hauteur}`);
    },
    async capture(nom) {
      writeFileSync(path.join(artefacts, nom), Buffer.from(await dans('/screenshot', undefined, 'GET'), 'base64'));
    },
  };
}

// The environment of a desktop in `langue` ("fr", or null for the C locale) whose interface
// font is `police`, or, when null, the one the system's font configuration names; with
// `animations` false, the desktop asks for reduced motion (GTK's own setting). The machine
// needs no French locale: the C.UTF-8 data under the name fr_FR.UTF-8 is enough for the engine
// to take its language from it.
function bureau({ langue = null, police = null, animations = true }) {
  const dossier = mkdtempSync(path.join(dossierDesBureaux, 'bureau-'));
  const environnement = {};
  if (langue === 'fr') {
    const donnees = '/usr/lib/locale/C.utf8';
    assert.ok(existsSync(donnees), `the C.UTF-8 locale is at ${donnees}`);
    cpSync(donnees, path.join(dossier, 'locales', 'fr_FR.UTF-8'), { recursive: true });
    Object.assign(environnement, { LOCPATH: path.join(dossier, 'locales'), LC_ALL: 'fr_FR.UTF-8' });
  }
  if (police) {
    // As a desktop says it to every program: fontconfig's system-ui family, in the user's configuration.
    mkdirSync(path.join(dossier, 'config', 'fontconfig'), { recursive: true });
    writeFileSync(path.join(dossier, 'config', 'fontconfig', 'fonts.conf'), `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig><alias><family>system-ui</family><prefer><family>${police}</family></prefer></alias></fontconfig>
`);
    environnement.XDG_CONFIG_HOME = path.join(dossier, 'config');
  }
  if (!animations) {
    mkdirSync(path.join(dossier, 'config', 'gtk-3.0'), { recursive: true });
    writeFileSync(path.join(dossier, 'config', 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=0\n');
    environnement.XDG_CONFIG_HOME = path.join(dossier, 'config');
  }
  return environnement;
}

async function accueilMesure(session, largeur, hauteur) {
  await session.page(largeur, hauteur);
  await session.aller(`${locale.origine}/accueil.html`);
  await session.executer('return document.fonts.ready.then(() => Promise.all(document.getAnimations().map((a) => a.finished)))');
  return session.executer(`return (${mesurerAccueil})(arguments[0])`, [ESPACEMENT_DE_L_ACCUEIL]);
}

before(async () => {
  assert.ok(MINIBROWSER, 'WebKitGTK\u2019s MiniBrowser is installed (package webkit2gtk-driver)');
  locale = await origineLocale('http://localhost:9');
  dossierDesBureaux = mkdtempSync(path.join(os.tmpdir(), 'taluvex-pages-'));
  principale = await ouvrirSession();
  await principale.page(1280, 860);
});

after(async () => {
  await principale?.fermer();
  locale?.arreter();
  if (dossierDesBureaux) rmSync(dossierDesBureaux, { recursive: true, force: true });
});

test('first launch in WebKitGTK: welcome page, Continue, then the failure state', async () => {
  const { dans, executer, adresse, capture } = principale;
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

test('after repeated engine ends (arret=1), in both languages: no attempt, its own failed state; the button retries', async () => {
  // The state as the page shows it; the button's absence means an attempt is under way.
  const etat = (session) => session.executer(`
    const bouton = document.getElementById('reessayer');
    return bouton.hidden ? null : {
      classe: document.body.className,
      etat: document.getElementById('etat').textContent,
      detail: document.getElementById('detail').hidden ? null : document.getElementById('detail').textContent,
      bouton: bouton.textContent,
      focus: document.activeElement.id,
    };`);
  const francais = await ouvrirSession(bureau({ langue: 'fr' }));
  try {
    // A fresh profile, the welcome never seen, and no destination: the page still stays.
    const cas = [
      [francais, '?arret=1', { etat: 'Taluvex n\u2019a pas pu afficher la page', bouton: 'R\u00e9essayer' }, 'fr'],
      [principale, `?vers=${encodeURIComponent(`${SITE_PAR_DEFAUT}/en/compte`)}&arret=1`,
        { etat: 'Taluvex could not show the page', bouton: 'Try again' }, 'en'],
    ];
    for (const [session, requete, textes, langue] of cas) {
      await session.aller(`${locale.origine}/index.html${requete}`);
      const attendu = { classe: '', etat: textes.etat, detail: null, bouton: textes.bouton, focus: 'reessayer' };
      assert.deepEqual(await attendre(() => etat(session), 'the failed state'), attendu, langue);
      // An attempt would fail at once here (the policy refuses the probe) and change the texts.
      await new Promise((r) => setTimeout(r, 1000));
      assert.deepEqual(await etat(session), attendu, `${langue}: no attempt was made`);
      assert.equal(await session.adresse(), `${locale.origine}/index.html${requete}`);
      await session.capture(`webkitgtk-depart-arret-${langue}-1280x860.png`);
    }

    // The button makes an ordinary attempt: its probe is refused, and the connection failure shows.
    const bouton = await principale.dans('/element', { using: 'css selector', value: '#reessayer' });
    await principale.dans(`/element/${bouton[ELEMENT]}/click`, {});
    const echec = await attendre(async () => {
      const apres = await etat(principale);
      return apres?.etat === 'No Internet connection' ? apres : null;
    }, 'the connection failure');
    assert.deepEqual(echec, {
      classe: '', etat: 'No Internet connection',
      detail: 'Taluvex needs the Internet to show the site. Check your connection, then try again.',
      bouton: 'Try again', focus: 'reessayer',
    });
  } finally {
    await francais.fermer();
  }
});

test('the whole welcome page fits the default 1280x860 window in both languages; taller windows keep their spacing', async () => {
  const francais = await ouvrirSession(bureau({ langue: 'fr' }));
  try {
    for (const [langue, session] of [['fr', francais], ['en', principale]]) {
      // 961 is the shortest window that keeps the designed spacing.
      const mesures = {};
      for (const hauteur of [860, 961, 1100]) mesures[hauteur] = await accueilMesure(session, 1280, hauteur);
      assert.equal(await session.executer('return document.documentElement.lang'), langue);
      verifierAjustementAccueil(mesures, langue);
      await session.page(1280, 860);
      await session.capture(`webkitgtk-accueil-${langue}-1280x860-entier.png`);
    }
  } finally {
    await francais.fermer();
  }
});

test('the start page is drawn in the desktop\u2019s interface font', async () => {
  // Debian's font configuration names Cantarell, GNOME's interface font, as the system's; the
  // second desktop chose a font that no list of Linux interface fonts would guess.
  for (const [police, attendue] of [[null, 'Cantarell'], ['DejaVu Serif', 'DejaVu Serif']]) {
    const session = await ouvrirSession(bureau({ police }));
    try {
      await session.aller(`${locale.origine}/symbole.svg`);
      await session.executer("localStorage.setItem('taluvex-accueil-vu', '1')");
      await session.aller(`${locale.origine}/index.html`);
      await attendre(() => session.executer("return document.getElementById('reessayer').hidden === false"), 'the failure state');
      // Each text's width against the same text set in each candidate font.
      const utilisees = await session.executer(`
        const candidates = arguments[0];
        const police = (element) => {
          const plage = document.createRange();
          plage.selectNodeContents(element.firstChild);
          const largeur = plage.getBoundingClientRect().width;
          const largeurs = candidates.map((famille) => {
            const essai = document.createElement('span');
            essai.textContent = element.textContent;
            essai.style.fontFamily = '"' + famille + '"';
            essai.style.position = 'absolute';
            essai.style.whiteSpace = 'nowrap';
            element.append(essai);
            const l = essai.getBoundingClientRect().width;
            essai.remove();
            return l;
          });
          if (new Set(largeurs.map(Math.round)).size !== largeurs.length) return 'candidates not told apart: ' + largeurs;
          return candidates.find((famille, i) => Math.abs(largeurs[i] - largeur) < 0.5) ?? 'none of ' + largeurs + ' is ' + largeur;
        };
        return { etat: police(document.getElementById('etat')), bouton: police(document.getElementById('reessayer')) };
      `, [['Cantarell', 'DejaVu Serif', 'DejaVu Sans']]);
      assert.deepEqual(utilisees, { etat: attendue, bouton: attendue }, `a desktop in ${attendue}`);
      await session.capture(`webkitgtk-depart-echec-${attendue.replaceAll(' ', '-')}.png`);
    } finally {
      await session.fermer();
    }
  }
});

// The HTTPS proxy of the sessions below (the local origin is plain HTTP), through which the
// release site's probe goes: it never answers ("jamais", the start page keeps attempting) or
// closes at once ("refus", the start page fails). Nothing leaves the machine either way.
async function mandataire() {
  const proxy = { mode: 'jamais', ouverts: new Set() };
  const serveur = net.createServer((connexion) => {
    connexion.on('error', () => {});
    if (proxy.mode === 'refus') {
      connexion.destroy();
      return;
    }
    proxy.ouverts.add(connexion);
    connexion.on('close', () => proxy.ouverts.delete(connexion));
  });
  await new Promise((resolve) => serveur.listen(0, '127.0.0.1', resolve));
  proxy.adresse = `127.0.0.1:${serveur.address().port}`;
  proxy.arreter = () => {
    for (const connexion of proxy.ouverts) connexion.destroy();
    serveur.close();
  };
  return proxy;
}

test('accessibility in WebKitGTK, in French and English: WCAG 2.1 A/AA, the keyboard alone, visible focus', async () => {
  // This origin's policy lets the probe go to the release site, through the proxy.
  const origine = await origineLocale(SITE_PAR_DEFAUT);
  const proxy = await mandataire();
  const TAB = '\uE004';
  const ENTREE = '\uE007';
  const ESPACE = '\uE00D';
  const CONTOURS = { continuer: 'solid 2px rgb(135, 108, 46) 3px', reessayer: 'solid 2px rgb(255, 255, 255) 3px' };
  const etat = (session) => session.executer(`return {
    classe: document.body.className, bouton: !document.getElementById('reessayer').hidden, etat: document.getElementById('etat').textContent,
  }`);
  try {
    for (const [langue, touches] of [['fr', [ESPACE, ENTREE]], ['en', [ENTREE, ESPACE]]]) {
      proxy.mode = 'jamais';
      const session = await ouvrirSession(bureau({ langue: langue === 'fr' ? 'fr' : null }),
        { proxy: { proxyType: 'manual', sslProxy: proxy.adresse } });
      const auditer = async (ou) => verifierAccessibilite(await session.executer(scriptAxe({ retour: true })), `WebKitGTK ${langue} ${ou}`);
      try {
        await session.page(1280, 860);
        // The welcome page, first, as on a first launch: read, its button focused, then reached with Tab.
        await session.aller(`${origine.origine}/index.html`);
        await attendre(async () => (await session.adresse()) === `${origine.origine}/accueil.html`, 'the welcome page');
        await session.executer('return document.fonts.ready.then(() => Promise.all(document.getAnimations().map((a) => a.finished)))');
        assert.equal(await session.executer('return document.documentElement.lang'), langue);
        await auditer('welcome page');
        assert.deepEqual(await session.executer(`return (${focusVisible})()`), { id: 'continuer', visible: true, contour: CONTOURS.continuer });
        // A click on the page away from the button takes the focus; Tab brings it back.
        await session.cliquer(5, 5);
        assert.equal(await session.executer('return document.activeElement.localName'), 'body');
        await session.touche(TAB);
        assert.deepEqual(await session.executer(`return (${focusVisible})()`), { id: 'continuer', visible: true, contour: CONTOURS.continuer });
        await session.capture(`webkitgtk-accueil-focus-${langue}.png`);
        await session.touche(touches[0]);

        // The start page attempting: the probe waits on the proxy.
        const depart = `${origine.origine}/index.html?vers=${encodeURIComponent(`${SITE_PAR_DEFAUT}/${langue}/connexion`)}`;
        await attendre(async () => (await session.adresse()) === depart, 'Continue, from the keyboard');
        await attendre(async () => (await etat(session)).classe === 'attente', 'the attempt');
        await auditer('start page attempting');
        assert.equal((await etat(session)).classe, 'attente', 'read while attempting');

        // Offline: the proxy closes the connection.
        proxy.mode = 'refus';
        await session.aller(`${origine.origine}/index.html`);
        await attendre(async () => (await etat(session)).bouton, 'the failure state');
        await auditer('start page offline');
        assert.deepEqual(await session.executer(`return (${focusVisible})()`), { id: 'reessayer', visible: true, contour: CONTOURS.reessayer });
        // A click on the page away from the button takes the focus; Tab brings it back.
        await session.cliquer(5, 5);
        assert.equal(await session.executer('return document.activeElement.localName'), 'body');
        await session.touche(TAB);
        assert.deepEqual(await session.executer(`return (${focusVisible})()`), { id: 'reessayer', visible: true, contour: CONTOURS.reessayer });
        await session.capture(`webkitgtk-depart-focus-${langue}.png`);
        proxy.mode = 'jamais';
        await session.touche(touches[1]);
        assert.deepEqual(await attendre(async () => {
          const apres = await etat(session);
          return apres.classe === 'attente' ? apres : null;
        }, 'a new attempt, from the keyboard'), { classe: 'attente', bouton: false, etat: langue === 'fr' ? 'Ouverture de Taluvex\u2026' : 'Opening Taluvex\u2026' });
      } finally {
        await session.fermer();
      }
    }
  } finally {
    proxy.arreter();
    origine.arreter();
  }
});

test('reduced motion asked by the desktop: nothing animates or transitions on the local pages in WebKitGTK', async () => {
  const origine = await origineLocale(SITE_PAR_DEFAUT);
  const proxy = await mandataire();
  try {
    for (const animations of [true, false]) {
      proxy.mode = 'jamais';
      const session = await ouvrirSession(bureau({ animations }),
        { proxy: { proxyType: 'manual', sslProxy: proxy.adresse } });
      try {
        const trouves = {};
        await session.aller(`${origine.origine}/accueil.html`);
        trouves.accueil = await session.executer(`return (${mouvements})()`);
        await session.executer("localStorage.setItem('taluvex-accueil-vu', '1')");
        await session.aller(`${origine.origine}/index.html`);
        await attendre(async () => (await session.executer('return document.body.className')) === 'attente', 'the attempt');
        trouves.attente = await session.executer(`return (${mouvements})()`);
        proxy.mode = 'refus';
        await session.aller(`${origine.origine}/index.html`);
        await attendre(() => session.executer("return document.getElementById('reessayer').hidden === false"), 'the failure state');
        trouves.echec = await session.executer(`return (${mouvements})()`);
        if (animations) {
          // The check sees what moves when motion is welcome.
          assert.ok(trouves.accueil.includes('button#continuer transition transform, background-color 0.18s, 0.18s'), trouves.accueil.join('\n'));
        } else {
          assert.deepEqual(trouves, { accueil: [], attente: [], echec: [] });
        }
      } finally {
        await session.fermer();
      }
    }
  } finally {
    proxy.arreter();
    origine.arreter();
  }
});
