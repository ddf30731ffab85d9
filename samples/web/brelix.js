// The updater's pages talk to the updater through window.external; without it (a page opened in a
// browser) they only move from page to page.
var brelix = (function () {
  "use strict";

  var hote = window.external && window.external.BrelixVersion ? window.external : null;

  function element(id) {
    return document.getElementById(id);
  }

  function appel(nom, valeurParDefaut) {
    if (hote && typeof hote[nom] !== "undefined") {
      try {
        return hote[nom].apply(hote, Array.prototype.slice.call(arguments, 2));
      } catch (e) {
        return valeurParDefaut;
      }
    }
    return valeurParDefaut;
  }

  function hexadecimal(nombre) {
    return "0x" + (nombre >>> 0).toString(16);
  }

  function texteOctets(octets) {
    if (octets < 1024) return octets + " octets";
    if (octets < 1024 * 1024) return Math.round(octets / 1024) + " Ko";
    return (octets / (1024 * 1024)).toFixed(1).replace(".", ",") + " Mo";
  }

  var etapes = ["e1", "e2", "e3", "e4", "e5"];

  return {
    suivant: function (lien) {
      appel("Journal", null, "page suivante : " + lien.getAttribute("href"));
      return true;
    },

    accord: function (caseACocher) {
      element("suivant").disabled = !caseACocher.checked;
    },

    valider: function (formulaire) {
      var dossier = formulaire.dossier.value.replace(/^\s+|\s+$/g, "");
      if (!/^[A-Za-z]:\\/.test(dossier)) {
        alert("Indiquez un dossier complet, par exemple C:\\Program Files\\Brelix.");
        return false;
      }
      appel("Options", null, dossier, formulaire.raccourci.checked, formulaire.demarrage.checked,
            formulaire.auto.checked, formulaire.rapport.checked);
      return true;
    },

    suivre: function (idEtat, idAvance, idDetail) {
      var etat = element(idEtat), avance = element(idAvance), detail = element(idDetail);
      var minuteur = window.setInterval(function () {
        var progres = appel("Progression", null);
        if (!progres) {
          window.clearInterval(minuteur);
          return;
        }
        avance.style.width = Math.min(100, progres.pourcentage) + "%";
        etat.innerHTML = progres.texte;
        detail.innerHTML = texteOctets(progres.recus) + " sur " + texteOctets(progres.total);
        for (var i = 0; i < etapes.length; ++i) {
          element(etapes[i]).className = i < progres.etape ? "faite" : "";
        }
        if (progres.termine) {
          window.clearInterval(minuteur);
          window.location.href = progres.erreur ? "erreur.html" : "termine.html";
        }
      }, 250);
    },

    afficherCode: function (id) {
      element(id).innerHTML = hexadecimal(appel("DerniereErreur", 0));
    },

    annuler: function () {
      if (window.confirm("Voulez-vous vraiment annuler l'installation ?")) appel("Annuler", null);
      return false;
    },

    fermer: function () {
      appel("Fermer", null);
      window.close();
      return false;
    }
  };
})();
