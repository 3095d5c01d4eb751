// What the page tests share: the local origin served by the application's own answer function,
// a small site on the loopback whose probe answer each test chooses, and the bridge script
// exactly as the window installs it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import readline from 'node:readline';

export const version = process.env.TALUVEX_VERSION ?? '0.3.3';
export const artefacts = process.env.TALUVEX_ARTEFACTS ?? path.resolve('artefacts');
mkdirSync(artefacts, { recursive: true });

function modules() {
  const dossier = process.env.TALUVEX_NODE_MODULES;
  if (!dossier) throw new Error('TALUVEX_NODE_MODULES must name the folder where the npm packages are installed');
  return dossier;
}

export function playwright() {
  return createRequire(path.join(modules(), 'index.js'))('playwright-core');
}

// axe-core's WCAG 2.1 A and AA rules, as one script that evaluates to the promise of their
// violations (with `retour`, a function body that returns it). The engines run it outside the page's own script world, where the page's policy
// (no inline or evaluated script) has no say: the policy stays exactly as served.
export const NORMES_WCAG = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
let axe;
export function scriptAxe({ retour = false } = {}) {
  axe ??= readFileSync(path.join(modules(), 'axe-core', 'axe.min.js'), 'utf8');
  return `${axe}
;${retour ? 'return ' : ''}axe.run(document, { runOnly: { type: 'tag', values: ${JSON.stringify(NORMES_WCAG)} }, resultTypes: ['violations'] })
  .then((r) => r.violations.map((v) => ({
    regle: v.id, impact: v.impact, aide: v.help,
    noeuds: v.nodes.map((n) => ({ cible: n.target.join(' '), resume: n.failureSummary })),
  })))`;
}

// Prints every violation, one per element, and fails when there is any.
export function verifierAccessibilite(violations, ou) {
  const lignes = violations.flatMap(({ regle, impact, aide, noeuds }) =>
    noeuds.map(({ cible, resume }) => `${ou}: ${regle} (${impact}) ${aide}: ${cible}\n    ${resume.replaceAll('\n', '\n    ')}`));
  for (const ligne of lignes) console.log(ligne);
  assert.deepEqual(lignes, [], `${ou}: ${lignes.length} WCAG 2.1 A/AA violations`);
}

// What keyboard focus looks like on the focused element, and that it is the one expected.
export function focusVisible() {
  const element = document.activeElement;
  const style = getComputedStyle(element);
  return {
    id: element.id, visible: element.matches(':focus-visible'),
    contour: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor} ${style.outlineOffset}`,
  };
}

// Every running animation and every element (pseudo-elements included) whose style would
// animate or transition: nothing, when the user asks for reduced motion.
export function mouvements() {
  const duree = (valeur) => valeur.split(',').some((d) => parseFloat(d) > 0);
  const trouves = document.getAnimations().map((a) => `animation ${a.animationName ?? a.constructor.name}`);
  for (const element of document.querySelectorAll('*')) {
    for (const pseudo of [null, '::before', '::after']) {
      const style = getComputedStyle(element, pseudo);
      const nom = `${element.localName}${element.id ? `#${element.id}` : ''}${pseudo ?? ''}`;
      if (style.animationName !== 'none' && duree(style.animationDuration)) trouves.push(`${nom} animation ${style.animationName} ${style.animationDuration}`);
      if (duree(style.transitionDuration)) trouves.push(`${nom} transition ${style.transitionProperty} ${style.transitionDuration}`);
    }
  }
  return trouves;
}

// The local origin's answers over HTTP; `site` becomes the policy's connect-src entry.
export async function origineLocale(site) {
  const program = process.env.TALUVEX_LOCAL_ORIGIN_SERVER;
  if (!program) throw new Error('TALUVEX_LOCAL_ORIGIN_SERVER must name the local_origin_server program');
  const child = spawn(program, ['0', '--site', site], { stdio: ['ignore', 'pipe', 'inherit'] });
  const first = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`local_origin_server ended with ${code}`)));
    readline.createInterface({ input: child.stdout }).once('line', resolve);
  });
  child.removeAllListeners('exit');
  return { origine: first.trim(), arreter: () => child.kill() };
}

// The site: "/icon.svg" answers as `sonde` says (a status, or "jamais" to never answer), every
// other path a small page naming itself. Every request is recorded with its Host header.
export async function siteDeTest() {
  const site = { sonde: 200, requetes: [], enSuspens: new Set() };
  const serveur = http.createServer((requete, reponse) => {
    site.requetes.push({ hote: requete.headers.host, chemin: requete.url });
    if (requete.url === '/icon.svg') {
      if (site.sonde === 'jamais') {
        site.enSuspens.add(reponse);
        return;
      }
      reponse.writeHead(site.sonde, { 'Content-Type': 'image/svg+xml' });
      reponse.end('<svg xmlns="http://www.w3.org/2000/svg"/>');
      return;
    }
    reponse.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    reponse.end(`<!doctype html><title>site</title><p id="chemin">${requete.headers.host}${requete.url}</p>`);
  });
  await new Promise((resolve) => serveur.listen(0, '127.0.0.1', resolve));
  site.port = serveur.address().port;
  // Chromium resolves localhost and its subdomains to the loopback by itself, which gives the
  // site a "www." variant without any name server.
  site.origine = `http://localhost:${site.port}`;
  site.sondes = () => site.requetes.filter((r) => r.chemin === '/icon.svg').length;
  site.arreter = () => {
    for (const reponse of site.enSuspens) reponse.destroy();
    serveur.closeAllConnections?.();
    serveur.close();
  };
  return site;
}

// The window's bridge script, as the application writes it.
export function scriptDuPont(site) {
  return `Object.defineProperty(window, 'taluvexMac', { value: Object.freeze({ version: '${version}', site: '${site}', retour: 'taluvex' }) });`;
}

// The welcome page's vertical spacing as drawn for a window tall enough to show it whole.
export const ESPACEMENT_DE_L_ACCUEIL = {
  main: { paddingTop: '48px', paddingBottom: '72px' },
  '.logo': { marginBottom: '44px' },
  h1: { marginTop: '16px' },
  '.chapeau': { marginTop: '20px' },
  ol: { marginTop: '34px' },
  'li:nth-child(1)': { marginBottom: '20px' },
  'li:nth-child(2)': { marginBottom: '20px' },
  '.actions': { marginTop: '36px' },
  '.version': { marginTop: '26px' },
};

// Runs in the welcome page, once its fonts are in and its entrance is over: how far the page
// scrolls, the spacing named in `espacement`, and every computed style of main and its content.
export function mesurerAccueil(espacement) {
  const racine = document.scrollingElement;
  const espacementMesure = {};
  for (const [selecteur, proprietes] of Object.entries(espacement)) {
    const style = getComputedStyle(document.querySelector(selecteur));
    espacementMesure[selecteur] = Object.fromEntries(Object.keys(proprietes).map((p) => [p, style[p]]));
  }
  const styles = [...document.querySelectorAll('main, main *')].map((element, rang) => {
    const style = getComputedStyle(element);
    return {
      element: `${rang} ${element.localName}${element.id ? `#${element.id}` : ''}`,
      valeurs: Object.fromEntries([...style].map((nom) => [nom, style.getPropertyValue(nom)])),
    };
  });
  return {
    fenetre: `${innerWidth}x${innerHeight}`,
    hauteur: racine.scrollHeight,
    defilement: racine.scrollHeight - racine.clientHeight,
    espacement: espacementMesure,
    styles,
  };
}

// What a window's height may change on the welcome page: its vertical spacing, and main's own
// height (at least the window's), with what follows from it.
const SELON_LA_HAUTEUR = new Set([
  'margin-top', 'margin-bottom', 'padding-top', 'padding-bottom',
  'margin-block-start', 'margin-block-end', 'padding-block-start', 'padding-block-end',
  'height', 'block-size', 'min-height', 'min-block-size', 'transform-origin', 'perspective-origin',
]);

// Every computed style that differs between two measures of the page, but those above.
export function differencesHorsEspacementVertical(avant, apres) {
  const differences = [];
  avant.forEach(({ element, valeurs }, rang) => {
    const autres = apres[rang]?.valeurs ?? {};
    for (const nom of new Set([...Object.keys(valeurs), ...Object.keys(autres)])) {
      if (!SELON_LA_HAUTEUR.has(nom) && valeurs[nom] !== autres[nom]) {
        differences.push(`${element} ${nom}: ${valeurs[nom]} / ${autres[nom]}`);
      }
    }
  });
  if (avant.length !== apres.length) differences.push(`${avant.length} / ${apres.length} elements`);
  return differences;
}

// The welcome page measured at 860, 961 and 1100 px high: it never scrolls, the two taller windows
// keep the designed spacing, and the short one changes nothing but the vertical spacing.
export function verifierAjustementAccueil(mesures, langue) {
  for (const { fenetre, hauteur, defilement } of Object.values(mesures)) {
    assert.equal(defilement, 0, `${langue} in ${fenetre}: the page is ${hauteur} px high`);
  }
  assert.deepEqual(mesures[961].espacement, ESPACEMENT_DE_L_ACCUEIL, langue);
  assert.deepEqual(mesures[1100].espacement, ESPACEMENT_DE_L_ACCUEIL, langue);
  assert.deepEqual(differencesHorsEspacementVertical(mesures[860].styles, mesures[1100].styles), [],
    `${langue}: a short window changes nothing but the vertical spacing`);
}
